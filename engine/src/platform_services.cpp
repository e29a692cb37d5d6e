#include "kelmor/engine/platform_services.h"

namespace kelmor::engine {

void PlatformServiceRegistry::clear()
{
    m_services.clear();
}

} // namespace kelmor::engine
