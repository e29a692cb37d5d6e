#include "platform/process.h"
#include "platform/title_bar.h"

namespace kelmor::host::platform {

// The window manager draws title bars here; the program never opens a console.
TitleBarTheme applyTitleBarTheme(void *)
{
    return TitleBarTheme::Unchanged;
}

void attachDebugConsoleWhenDebugged() {}
void initializeComApartment() {}
void uninitializeComApartment() {}

} // namespace kelmor::host::platform
