/*
 * Loads a library from the program's own directory when its first function is asked for, and
 * accepts it only if it states the expected interface version. resolve() drives this: it loads
 * once, lets refusal() compare versions, then looks up the symbol. A failed or refused load is
 * remembered and not tried again, so later lookups return null.
 */
#include "kelmor/engine/on_demand_module.h"

#include "kelmor/engine/log_categories.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace kelmor::engine {

OnDemandModule::OnDemandModule(QString baseName, std::uint64_t interfaceVersion)
    : m_baseName(std::move(baseName))
    , m_interfaceVersion(interfaceVersion)
{
}

OnDemandModule::~OnDemandModule() = default;

QString OnDemandModule::directory()
{
    return QCoreApplication::applicationDirPath();
}

bool OnDemandModule::isLoaded() const
{
    // A refused library stays loaded in the process but counts as not loaded here, which keeps
    // resolve() from handing out its functions.
    return m_library && m_library->isLoaded() && !m_refused;
}

QByteArray OnDemandModule::interfaceSymbol(const QString &baseName)
{
    // For the base name "kelmor_pdf" this gives "kelmor_pdf_interface".
    return baseName.toLatin1() + QByteArrayLiteral("_interface");
}

// Needs a loaded library, and returns an empty text when the module is accepted. If the program
// expects 1 and the module states 2, the text names both numbers.
QString OnDemandModule::refusal() const
{
    using Stated = std::uint64_t (*)();
    const auto stated = reinterpret_cast<Stated>(m_library->resolve(interfaceSymbol(m_baseName).constData()));
    if (!stated)
        return QStringLiteral("%1 states no interface version (a module of another build); the program needs %2")
            .arg(m_library->fileName())
            .arg(m_interfaceVersion);
    const std::uint64_t version = stated();
    if (version != m_interfaceVersion)
        return QStringLiteral("%1 has interface version %2 (a module of another build); the program needs %3")
            .arg(m_library->fileName())
            .arg(version)
            .arg(m_interfaceVersion);
    return {};
}

QFunctionPointer OnDemandModule::resolve(const char *symbol)
{
    // The pointer is set even when loading fails, so it also marks that the one attempt has been
    // made.
    if (!m_library) {
        m_library = std::make_unique<QLibrary>(QDir(directory()).filePath(m_baseName));
        // Objects the module made may outlive any point where unloading would be safe.
        m_library->setLoadHints(QLibrary::PreventUnloadHint);
        if (!m_library->load()) {
            m_error = m_library->errorString();
        } else if (const QString refused = refusal(); !refused.isEmpty()) {
            m_refused = true;
            m_error = refused;
            qCWarning(lcEngine).noquote() << "module refused:" << refused;
        }
    }
    if (!isLoaded())
        return nullptr;
    QFunctionPointer function = m_library->resolve(symbol);
    if (!function)
        m_error = m_library->errorString();
    return function;
}

} // namespace kelmor::engine
