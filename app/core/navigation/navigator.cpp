/*
 * Keeps a list of pushed routes in step with the pages a QML stack view shows above its home page.
 * push() and replace() go through place(), which builds the page, has the view take it and only
 * then records an entry. Removal goes the other way: the view is told first, the entry leaves
 * m_entries, finish() disposes of page and owned object and completes the waiter, and changed()
 * comes last, so listeners see the new state.
 */
#include "core/navigation/navigator.h"

#include "core/logging/log.h"
#include "core/navigation/leave_guard.h"
#include "core/navigation/routes.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

namespace kelmor {

Navigator::Navigator(QObject *parent)
    : QObject(parent)
{
}

// The pages go with the view that holds them; only the waits end here.
Navigator::~Navigator()
{
    for (Entry &entry : m_entries)
        entry.finished.complete(QVariant());
}

void Navigator::registerRoute(const QString &name, const QUrl &page, const QVariantMap &properties)
{
    // Registering a name again replaces its page and properties.
    m_routes[name] = RoutePage{page, properties};
}

bool Navigator::hasRoute(const QString &name) const
{
    return m_routes.count(name) != 0;
}

void Navigator::attach(QQuickItem *stackView)
{
    if (m_stack)
        QObject::disconnect(m_stack, nullptr, this, nullptr);
    m_stack = stackView;
    // The signal is declared by the QML view and not by QQuickItem, so it can only be connected by
    // name at run time.
    if (m_stack)
        QObject::connect(m_stack, SIGNAL(backRequested()), this, SLOT(maybePop()));
    Q_EMIT changed();
}

bool Navigator::isMounted() const
{
    return !m_stack.isNull();
}

// True only when the function exists and its answer converts to true. place() depends on the
// answer; the removing methods ignore it, so their entries go even when the view is gone.
bool Navigator::callStack(const char *function, const QVariant &argument)
{
    if (!m_stack)
        return false;
    QVariant answer;
    const bool called = QMetaObject::invokeMethod(m_stack, function, Q_RETURN_ARG(QVariant, answer),
                                                  Q_ARG(QVariant, argument));
    if (!called)
        qCWarning(lcNavigation) << "the stack view has no function" << function;
    return called && answer.toBool();
}

void Navigator::dispose(QObject *object)
{
    // Deletion waits for the event loop, so a page's own handler that led to the pop can still
    // finish.
    if (object)
        object->deleteLater();
}

QQuickItem *Navigator::makePage(const QString &name, const QVariantMap &properties, QString *why)
{
    if (!m_stack) {
        *why = QStringLiteral("no stack view is attached");
        return nullptr;
    }
    const auto route = m_routes.find(name);
    if (route == m_routes.end()) {
        *why = QStringLiteral("unknown route");
        return nullptr;
    }
    QQmlEngine *engine = qmlEngine(m_stack);
    if (!engine) {
        *why = QStringLiteral("the stack view has no QML engine");
        return nullptr;
    }
    QQmlComponent component(engine, route->second.page);
    if (!component.isReady()) { // creating from a broken component crashes in Qt 6.4
        *why = component.errorString();
        return nullptr;
    }
    QVariantMap initial = route->second.properties;
    // Inserted second, so the push wins: a route's title "A" and a push's title "B" give "B".
    initial.insert(properties);
    QObject *created = component.createWithInitialProperties(initial, qmlContext(m_stack));
    auto *page = qobject_cast<QQuickItem *>(created);
    if (!page) {
        delete created;
        *why = QStringLiteral("the page is not an item: ") + component.errorString();
        return nullptr;
    }
    // Keeps the QML garbage collector from deleting the page while the navigator still records it.
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    // Pages and their controllers go with the stack view at the latest.
    page->setParent(m_stack);
    return page;
}

Navigator::Entry Navigator::record(const QString &name, QQuickItem *page, QObject *owned)
{
    Entry entry;
    // Ids start at 1 and are not reused, so a late call with the id of a route that has left finds
    // nothing.
    entry.id = m_nextId++;
    entry.name = name;
    entry.page = page;
    entry.owned = owned;
    m_entries.push_back(entry);
    return entry;
}

std::optional<Navigator::Route> Navigator::push(const QString &name, const QVariantMap &properties, QObject *owned)
{
    return place(name, properties, owned, false);
}

// The name and properties are taken by value so that the coroutine keeps its own copies while it
// is suspended. A failed push gives an empty optional; a route popped without a value gives an
// optional holding a null QVariant.
QCoro::Task<std::optional<QVariant>> Navigator::pushAndWait(QString name, QVariantMap properties, QObject *owned)
{
    const std::optional<Route> route = push(name, properties, owned);
    if (!route)
        co_return std::nullopt;
    const async::Deferred<QVariant> finished = route->finished;
    QVariant result = co_await finished;
    co_return result;
}

std::optional<Navigator::Route> Navigator::replace(const QString &name, const QVariantMap &properties, QObject *owned)
{
    // With no entries the flag is false, since there is no top entry to take and the home page
    // must stay.
    return place(name, properties, owned, !m_entries.empty());
}

std::optional<Navigator::Route> Navigator::place(const QString &name, const QVariantMap &properties, QObject *owned,
                                                 bool replacing)
{
    if (owned)
        QQmlEngine::setObjectOwnership(owned, QQmlEngine::CppOwnership);
    const auto refuse = [owned, &name, replacing](const QString &why) -> std::optional<Route> {
        qCWarning(lcNavigation).noquote() << (replacing ? "cannot replace with" : "cannot push") << name << u'-' << why;
        // The owned object is disposed of on failure too, so the caller must not use it after an
        // empty result.
        dispose(owned);
        return std::nullopt;
    };
    QString why;
    QQuickItem *page = makePage(name, properties, &why);
    if (!page)
        return refuse(why);
    if (owned)
        owned->setParent(m_stack);
    if (!callStack(replacing ? "replacePage" : "pushPage", QVariant::fromValue<QObject *>(page))) {
        // Deleted at once, while refuse() only schedules the owned object, so the page still goes
        // before its controller.
        delete page;
        return refuse(QStringLiteral("the stack view refused the page"));
    }
    std::optional<Entry> left;
    // Taken out before record() adds the new top. With [A, B], replacing by C gives [A, C]; only
    // then is B finished with null.
    if (replacing) {
        left = m_entries.back();
        m_entries.pop_back();
    }
    const Entry entry = record(name, page, owned);
    qCDebug(lcNavigation).noquote() << (replacing ? "replaced with" : "pushed") << name;
    if (left)
        finish(*left, QVariant());
    Q_EMIT changed();
    return Route{entry.id, entry.finished};
}

bool Navigator::isActive(RouteId id) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
}

bool Navigator::isCurrent(RouteId id) const
{
    return !m_entries.empty() && m_entries.back().id == id;
}

QQuickItem *Navigator::page(RouteId id) const
{
    for (const Entry &entry : m_entries)
        if (entry.id == id)
            return entry.page;
    return nullptr;
}

QString Navigator::currentRoute() const
{
    return m_entries.empty() ? QString() : m_entries.back().name;
}

// Takes the entry by value because callers have already removed it from m_entries.
void Navigator::finish(Entry entry, const QVariant &result)
{
    // The page first: its bindings still refer to the controller while it goes.
    dispose(entry.page);
    dispose(entry.owned);
    entry.finished.complete(result);
}

bool Navigator::pop(const QVariant &result)
{
    if (m_entries.empty())
        return false;
    callStack("popPage");
    Entry entry = m_entries.back();
    m_entries.pop_back();
    finish(entry, result);
    Q_EMIT changed();
    return true;
}

bool Navigator::removeRoute(RouteId id, const QVariant &result)
{
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [id](const Entry &e) { return e.id == id; });
    if (it == m_entries.end())
        return false;
    // The top route goes through pop(), so the view gets popPage and removePage is left for routes
    // further down.
    if (std::next(it) == m_entries.end())
        return pop(result);
    callStack("removePage", QVariant::fromValue<QObject *>(it->page.data()));
    Entry entry = *it;
    m_entries.erase(it);
    finish(entry, result);
    Q_EMIT changed();
    return true;
}

void Navigator::popToFirst()
{
    if (m_entries.empty())
        return;
    callStack("popToHome");
    // The list is emptied before any route finishes, and changed() is emitted once for all of
    // them. [A, B, C] finishes as C, B, A.
    std::vector<Entry> entries = std::move(m_entries);
    m_entries.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        finish(*it, QVariant());
    Q_EMIT changed();
}

void Navigator::popThrough(const QString &name)
{
    while (!m_entries.empty()) {
        // Compared before pop() removes the entry. With [A, B, A, C], popping through A leaves [A,
        // B].
        const bool last = m_entries.back().name == name;
        pop();
        if (last)
            return;
    }
}

bool Navigator::maybePop()
{
    if (m_entries.empty())
        return false;
    const Entry &top = m_entries.back();
    if (const QQuickItem *page = top.page) {
        // A page without this property yields an invalid value and may be left.
        const QVariant canPop = page->property("canPop");
        if (canPop.isValid() && !canPop.toBool())
            return false;
        if (LeaveGuard *guard = page->property("leaveGuard").value<LeaveGuard *>(); guard && guard->active()) {
            const RouteId id = top.id;
            // The answer may come much later: the QPointer covers a navigator that has gone, and
            // the id makes sure that only this route leaves, even if others were pushed above it
            // meanwhile.
            guard->ask(this, [navigator = QPointer<Navigator>(this), id]() {
                if (navigator)
                    navigator->removeRoute(id);
            });
            return false;
        }
    }
    return pop();
}

// The routes are registered before the navigator is handed out; the stack view comes later through
// attach().
const state::Provider<Navigator> navigatorProvider{
    QStringLiteral("navigatorProvider"),
    [](state::ProviderContainer &) {
        auto navigator = std::make_shared<Navigator>();
        registerAppRoutes(*navigator);
        return navigator;
    },
};

} // namespace kelmor
