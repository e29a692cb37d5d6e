#include "core/navigation/navigator.h"

#include "core/logging/log.h"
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

// Routes still on the stack when the navigator goes never finish: whoever waits for
// them is going too, and must not be resumed into a world that has gone.
Navigator::~Navigator() = default;

void Navigator::registerRoute(const QString &name, const QUrl &page, const QVariantMap &properties)
{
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
    if (m_stack)
        QObject::connect(m_stack, SIGNAL(backRequested()), this, SLOT(maybePop()));
    Q_EMIT changed();
}

bool Navigator::isMounted() const
{
    return !m_stack.isNull();
}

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
    if (object)
        object->deleteLater();
}

std::optional<Navigator::Route> Navigator::push(const QString &name, const QVariantMap &properties, QObject *owned)
{
    if (owned)
        QQmlEngine::setObjectOwnership(owned, QQmlEngine::CppOwnership);
    const auto refuse = [owned, &name](const QString &why) -> std::optional<Route> {
        qCWarning(lcNavigation).noquote() << "cannot push" << name << u'-' << why;
        dispose(owned);
        return std::nullopt;
    };
    if (!m_stack)
        return refuse(QStringLiteral("no stack view is attached"));
    const auto route = m_routes.find(name);
    if (route == m_routes.end())
        return refuse(QStringLiteral("unknown route"));
    QQmlEngine *engine = qmlEngine(m_stack);
    if (!engine)
        return refuse(QStringLiteral("the stack view has no QML engine"));

    QQmlComponent component(engine, route->second.page);
    if (!component.isReady()) // creating from a broken component crashes in Qt 6.4
        return refuse(component.errorString());
    QVariantMap initial = route->second.properties;
    initial.insert(properties);
    QObject *created = component.createWithInitialProperties(initial, qmlContext(m_stack));
    auto *page = qobject_cast<QQuickItem *>(created);
    if (!page) {
        delete created;
        return refuse(QStringLiteral("the page is not an item: ") + component.errorString());
    }
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
    // Pages and their controllers go with the stack view at the latest.
    page->setParent(m_stack);
    if (owned)
        owned->setParent(m_stack);

    if (!callStack("pushPage", QVariant::fromValue<QObject *>(page))) {
        delete page;
        return refuse(QStringLiteral("the stack view refused the page"));
    }
    Entry entry;
    entry.id = m_nextId++;
    entry.name = name;
    entry.page = page;
    entry.owned = owned;
    m_entries.push_back(entry);
    qCDebug(lcNavigation).noquote() << "pushed" << name;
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
    std::vector<Entry> entries = std::move(m_entries);
    m_entries.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        finish(*it, QVariant());
    Q_EMIT changed();
}

bool Navigator::maybePop()
{
    if (m_entries.empty())
        return false;
    const QQuickItem *top = m_entries.back().page;
    if (top) {
        const QVariant canPop = top->property("canPop");
        if (canPop.isValid() && !canPop.toBool())
            return false;
    }
    return pop();
}

const state::Provider<Navigator> navigatorProvider{
    QStringLiteral("navigatorProvider"),
    [](state::ProviderContainer &) {
        auto navigator = std::make_shared<Navigator>();
        registerAppRoutes(*navigator);
        return navigator;
    },
};

} // namespace kelmor
