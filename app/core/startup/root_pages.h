#pragma once

#include "core/time/scheduler.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QQmlComponent;
class QQuickItem;

namespace kelmor::engine {
class Engine;
}

namespace kelmor {

// Makes the root view's pages (KelmorPages.qml, with Qt Quick Controls and its style)
// once the root view's first frame is drawn and the QML engine's loader thread has
// compiled their file, whichever comes last, so that the first frame never waits for
// them. A window that is not shown draws no frames; there the engine's first-frame report
// is enough. A window that is shown but not drawn within `undrawnWindowWait` (a window
// manager may keep it off screen) gets them all the same: the sign-in decision and the
// session's work are in the pages. The pages are made by setting the root view's
// "pagesWanted"; `made` runs right after.
//
// Made before the root view (its compilation starts at once, beside the root view's
// making); `start` hands it the root view. `afterPages` are compiled by the loader thread
// once the pages' file is (the pages read them later: the main screen), so that they do
// not hold the pages up; `beforePages` before it (the login screen, which the root view
// may show itself as soon as its first frame is drawn: `drawn` runs then).
class RootPagesStarter : public QObject {
    Q_OBJECT
public:
    RootPagesStarter(engine::Engine &engine, const QList<QUrl> &afterPages, QObject *parent,
                     const QList<QUrl> &beforePages = {});

    static constexpr Duration undrawnWindowWait = std::chrono::seconds(2);

    void start(QQuickItem *root, std::shared_ptr<Scheduler> scheduler, std::function<void()> made,
               std::function<void()> drawn = {});

private:
    void onFirstFrameReported();
    void onCompiled();
    void makeWhenReady();
    void setDrawn();

    engine::Engine *m_engine;
    QPointer<QQuickItem> m_root;
    QList<QUrl> m_afterPages;
    std::function<void()> m_made;
    std::function<void()> m_drawnCallback;
    std::shared_ptr<Scheduler> m_scheduler;
    TimerHandle m_undrawn;
    QQmlComponent *m_pages = nullptr;
    bool m_drawn = false;
    bool m_compiled = false;
    bool m_pagesMade = false;
};

} // namespace kelmor
