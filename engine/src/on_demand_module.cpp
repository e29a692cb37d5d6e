#include "kelmor/engine/on_demand_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace kelmor::engine {

OnDemandModule::OnDemandModule(QString baseName)
    : m_baseName(std::move(baseName))
{
}

OnDemandModule::~OnDemandModule()
{
    // A load that is still running uses the library object.
    finishLoadingAhead();
}

QString OnDemandModule::directory()
{
    return QCoreApplication::applicationDirPath();
}

bool OnDemandModule::isLoaded() const
{
    if (!m_library)
        return false;
    if (m_loadingAhead.valid() && m_loadingAhead.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    return m_library->isLoaded();
}

QLibrary &OnDemandModule::library()
{
    if (!m_library) {
        m_library = std::make_unique<QLibrary>(QDir(directory()).filePath(m_baseName));
        // Objects the module made may outlive any point where unloading would be safe.
        m_library->setLoadHints(QLibrary::PreventUnloadHint);
    }
    return *m_library;
}

void OnDemandModule::finishLoadingAhead()
{
    if (m_loadingAhead.valid())
        m_loadingAhead.get();
}

void OnDemandModule::loadAhead()
{
    if (m_library)
        return;
    QLibrary *loading = &library();
    m_loadingAhead = std::async(std::launch::async, [loading]() { loading->load(); });
}

QFunctionPointer OnDemandModule::resolve(const char *symbol)
{
    if (!m_library) {
        if (!library().load())
            m_error = m_library->errorString();
    } else if (m_loadingAhead.valid()) {
        finishLoadingAhead();
        if (!m_library->isLoaded())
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
