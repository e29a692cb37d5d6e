/*
 * Compiles the QML pages in the background and tells the root item to create them once two
 * conditions hold. The constructor leads to the first, the end of compilation, through
 * onCompiled(); start() leads to the second, a drawn or given-up first frame, through setDrawn().
 * Both end in makeWhenReady(), so either may come first and the later one triggers the creation.
 */
#include "core/startup/root_pages.h"

#include "core/navigation/section_registry.h"

#include <kelmor/engine/engine.h>

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace kelmor {

RootPagesStarter::RootPagesStarter(engine::Engine &engine, const QList<QUrl> &afterPages, QObject *parent,
                                   const QList<QUrl> &beforePages)
    : QObject(parent)
    , m_engine(&engine)
    , m_afterPages(afterPages)
{
    // Nothing waits for these components; they are only requested ahead of the pages.
    for (const QUrl &file : beforePages)
        new QQmlComponent(engine.qmlEngine(), file, QQmlComponent::Asynchronous, this);
    m_pages = new QQmlComponent(engine.qmlEngine(), modulePage(QStringLiteral("KelmorPages.qml")),
                                QQmlComponent::Asynchronous, this);
    // A component that has already finished would send no further status change, so that case is
    // handled directly.
    if (m_pages->isLoading())
        connect(m_pages, &QQmlComponent::statusChanged, this, [this](QQmlComponent::Status status) {
            // An error also ends the wait, not just success.
            if (status != QQmlComponent::Loading)
                onCompiled();
        });
    else
        onCompiled();
}

void RootPagesStarter::start(QQuickItem *root, std::shared_ptr<Scheduler> scheduler, std::function<void()> made,
                             std::function<void()> drawn)
{
    m_root = root;
    m_scheduler = std::move(scheduler);
    m_made = std::move(made);
    m_drawnCallback = std::move(drawn);
    m_engine->onFirstFrame(this, [this]() { onFirstFrameReported(); });
}

void RootPagesStarter::onFirstFrameReported()
{
    QQuickWindow *window = m_engine->window();
    // A missing or hidden window may never swap a frame, so waiting for one could hold the pages
    // back.
    if (!window || !window->isVisible()) {
        setDrawn();
        return;
    }
    // The window was shown for its first frame; the pages follow once it is drawn, or once
    // it has had its time.
    if (m_scheduler)
        m_undrawn = m_scheduler->singleShot(undrawnWindowWait, this, [this]() { setDrawn(); });
    // The handler needs its own connection to disconnect itself, and the shared pointer lets it
    // see the value assigned after the lambda was created.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, connection]() {
            // Several swaps can be queued before the first is handled; the cleared connection
            // makes the later ones return.
            if (!*connection)
                return;
            disconnect(*connection);
            *connection = {};
            m_undrawn.cancel();
            setDrawn();
        },
        Qt::QueuedConnection);
}

void RootPagesStarter::setDrawn()
{
    // Both the timer and the frame can arrive here; the first one wins.
    if (m_drawn)
        return;
    m_drawn = true;
    if (m_drawnCallback)
        m_drawnCallback();
    makeWhenReady();
}

void RootPagesStarter::onCompiled()
{
    if (m_compiled)
        return;
    m_compiled = true;
    for (const QUrl &file : std::as_const(m_afterPages))
        new QQmlComponent(m_engine->qmlEngine(), file, QQmlComponent::Asynchronous, this);
    makeWhenReady();
}

void RootPagesStarter::makeWhenReady()
{
    if (!m_drawn || !m_compiled || m_pagesMade || !m_root)
        return;
    // Set before the property and the callback, so that anything they trigger cannot create the
    // pages twice.
    m_pagesMade = true;
    // A file that failed to compile is reported by the root view's loader.
    m_root->setProperty("pagesWanted", true);
    if (m_made)
        m_made();
}

} // namespace kelmor
