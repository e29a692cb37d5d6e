#include "core/logging/log.h"

#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#include <cstdlib>
#endif

namespace kelmor {

namespace {
QString readableTypeName(const std::type_info &type)
{
#if __has_include(<cxxabi.h>)
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = status == 0 && demangled ? QString::fromLatin1(demangled) : QString::fromLatin1(type.name());
    std::free(demangled);
    return name;
#else
    return QString::fromLatin1(type.name());
#endif
}
} // namespace

QString failureTypeName(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return readableTypeName(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace kelmor
