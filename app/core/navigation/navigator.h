#pragma once

#include "core/async/deferred.h"
#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class QQuickItem;

namespace kelmor {

class LeaveGuard;

// The root navigator: pages pushed by route name onto the root view's StackView (the
// "rootStack" of KelmorApp), above its home page. The navigator builds each page from
// its route's QML file, owns it while it is on the stack and deletes it once it has
// left, together with the object the route owns (the page's controller).
//
// A route left the stack when it was popped or removed; its `finished` result then
// completes with the value it was popped with (null when none). Routes still on the stack
// when the navigator goes complete with null too, so no one waits on them for ever;
// their waiters resume later from the event loop and must check that what they touch is
// still there. Pages change without transitions.
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The navigator is provided by the application")
    Q_PROPERTY(int depth READ depth NOTIFY changed)
    Q_PROPERTY(QString currentRoute READ currentRoute NOTIFY changed)

public:
    using RouteId = std::uint64_t;

    // A pushed route.
    struct Route {
        RouteId id = 0;
        async::Deferred<QVariant> finished;
    };

    explicit Navigator(QObject *parent = nullptr);
    ~Navigator() override;

    // The page of a route name: a QML file whose root is an Item, created with
    // `properties` under the ones each push gives.
    void registerRoute(const QString &name, const QUrl &page, const QVariantMap &properties = {});
    bool hasRoute(const QString &name) const;

    // Takes over the root StackView; its home page stays below every route. A page that
    // declares "canPop: false" is not left by the back action (Escape, the back key, the
    // pages' back buttons); a page with a "leaveGuard" (LeaveGuard) is asked first.
    void attach(QQuickItem *stackView);
    // A stack view is attached and alive.
    bool isMounted() const;

    // Builds the route's page with `properties` (its required properties among them)
    // and pushes it. `owned` (the page's controller, usually also passed as its
    // "controller" property) is owned by C++, lives as long as the route and is deleted
    // after its page (also when the push fails). Nothing when no stack is attached, the
    // route is unknown or its page cannot be built; the reason goes to the log.
    std::optional<Route> push(const QString &name, const QVariantMap &properties = {}, QObject *owned = nullptr);
    // Pushes as push() does and completes once the route has left the stack, with the value
    // it was popped with; at once with nothing when the push failed. Touches nothing of the
    // navigator after the push, so it may end after the navigator has gone.
    QCoro::Task<std::optional<QVariant>> pushAndWait(QString name, QVariantMap properties = {}, QObject *owned = nullptr);

    // The top route leaves (its `finished` completes with null, its page and owned object
    // are deleted) and the new route takes its place in the same step, so the page below
    // is never shown in between. With only the home page on the stack it is a push. When
    // the new page cannot be built, nothing changes and the reason goes to the log.
    std::optional<Route> replace(const QString &name, const QVariantMap &properties = {}, QObject *owned = nullptr);

    // On the stack (not popped or removed).
    bool isActive(RouteId id) const;
    // The topmost route.
    bool isCurrent(RouteId id) const;
    // Pops the topmost route; false when only the home page is left.
    bool pop(const QVariant &result = {});
    // Takes one route off the stack wherever it is; the routes above it stay in order.
    bool removeRoute(RouteId id, const QVariant &result = {});
    // Back to the home page.
    void popToFirst();
    // Pops routes from the top up to and including the topmost one named `name`; with no
    // such route, back to the home page.
    void popThrough(const QString &name);
    // The back action: pops the topmost route unless its page says "canPop: false" or
    // its leave guard holds it. An active guard is asked (LeaveGuard::leaveRequested)
    // and the route stays until the guard's answer lets it go; true only when the route
    // left at once.
    Q_INVOKABLE bool maybePop();

    // The page of an active route.
    QQuickItem *page(RouteId id) const;
    // Routes above the home page.
    int depth() const { return int(m_entries.size()); }
    // The name of the topmost route; empty at the home page.
    QString currentRoute() const;

Q_SIGNALS:
    void changed();

private:
    struct Entry {
        RouteId id = 0;
        QString name;
        QPointer<QQuickItem> page;
        QPointer<QObject> owned;
        async::Deferred<QVariant> finished;
    };

    bool callStack(const char *function, const QVariant &argument = {});
    // Builds a route's page (C++-owned, parented to the stack), or nothing with the reason.
    QQuickItem *makePage(const QString &name, const QVariantMap &properties, QString *why);
    Entry record(const QString &name, QQuickItem *page, QObject *owned);
    // push() and replace(): builds the page and puts it on top, or in the top's place.
    std::optional<Route> place(const QString &name, const QVariantMap &properties, QObject *owned, bool replacing);
    void finish(Entry entry, const QVariant &result);
    static void dispose(QObject *object);

    struct RoutePage {
        QUrl page;
        QVariantMap properties;
    };

    QPointer<QQuickItem> m_stack;
    std::map<QString, RoutePage> m_routes;
    std::vector<Entry> m_entries;
    RouteId m_nextId = 1;
};

// The one root navigator of the run, with the application's routes registered.
extern const state::Provider<Navigator> navigatorProvider;

} // namespace kelmor
