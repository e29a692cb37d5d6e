#include "kelmor/engine/on_demand_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace kelmor::engine {

OnDemandModule::OnDemandModule(QString baseName)
    : m_baseName(std::move(baseName))
{
}

OnDemandModule::~OnDemandModule() = default;

QString OnDemandModule::directory()
{
    return QCoreApplication::applicationDirPath();
}

bool OnDemandModule::isLoaded() const
{
    return m_library && m_library->isLoaded();
}

QFunctionPointer OnDemandModule::resolve(const char *symbol)
{
    if (!m_library) {
        m_library = std::make_unique<QLibrary>(QDir(directory()).filePath(m_baseName));
        // Objects the module made may outlive any point where unloading would be safe.
        m_library->setLoadHints(QLibrary::PreventUnloadHint);
        if (!m_library->load())
            m_error = m_library->errorString();
    }
    if (!m_library->isLoaded())
        return nullptr;
    QFunctionPointer function = m_library->resolve(symbol);
    if (!function)
        m_error = m_library->errorString();
    return function;
}

} // namespace kelmor::engine
