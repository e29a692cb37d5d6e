/*
 * Names a caught failure by its dynamic type. failureTypeName() rethrows it to reach the type,
 * readableTypeName() demangles the name where the ABI header exists, and ownName() cuts the
 * qualifiers.
 */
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
    // __cxa_demangle allocates the name with malloc; on failure the pointer is null, which free()
    // accepts.
    std::free(demangled);
    return name;
#else
    return QString::fromLatin1(type.name());
#endif
}

// The type's own name without the namespaces or classes around it ("kelmor::
// StaleSessionException" → "StaleSessionException"); template arguments stay whole.
QString ownName(const QString &qualified)
{
    // Only a "::" outside brackets moves the start: in "a::Box<b::C>" it becomes 3, which leaves
    // "Box<b::C>".
    int depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < qualified.size(); ++i) {
        const QChar c = qualified.at(i);
        if (c == u'<' || c == u'(')
            ++depth;
        else if (c == u'>' || c == u')')
            --depth;
        else if (depth == 0 && c == u':' && i + 1 < qualified.size() && qualified.at(i + 1) == u':')
            start = i + 2;
    }
    return qualified.mid(start);
}
} // namespace

QString failureTypeName(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return ownName(readableTypeName(typeid(e)));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace kelmor
