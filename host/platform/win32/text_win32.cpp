/*
 * Converts text between UTF-16 and UTF-8 strictly: malformed input fails instead of being
 * replaced. Each direction calls the system twice, first for the length and then for the data.
 * Lengths are passed explicitly, so no terminating zero is needed or counted.
 */
#include "platform/launch.h"
#include "win32_text.h"

#include <climits>

namespace kelmor::host::platform {

// An empty result stands for empty input, text longer than INT_MAX units and invalid UTF-16 such
// as a lone surrogate; callers cannot tell these apart.
std::string toUtf8String(NativeStringView text)
{
    if (text.empty() || text.size() > std::size_t(INT_MAX))
        return {};
    const int wideLength = int(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wideLength,
                                             nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    std::string utf8(std::size_t(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), wideLength, utf8.data(),
                              length, nullptr, nullptr) != length)
        return {};
    return utf8;
}

namespace win32 {

// Writes *error only on failure, and leaves *wide empty then. Empty input has to be answered
// before the system call, which treats a length of 0 as an error.
bool utf8ToWide(std::string_view utf8, std::wstring *wide, DWORD *error)
{
    wide->clear();
    if (utf8.empty())
        return true;
    if (utf8.size() > std::size_t(INT_MAX)) {
        *error = ERROR_INVALID_PARAMETER;
        return false;
    }
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()),
                                             nullptr, 0);
    if (length <= 0) {
        *error = ::GetLastError();
        return false;
    }
    wide->resize(std::size_t(length));
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide->data(),
                              length) != length) {
        *error = ::GetLastError();
        wide->clear();
        return false;
    }
    return true;
}

} // namespace win32
} // namespace kelmor::host::platform
