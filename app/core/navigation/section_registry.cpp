/*
 * Keeps a table from section id to QML page, start properties and controller maker, and builds
 * live pages from it. An id goes through screenFor(), which always yields something to show, and
 * createPage() then compiles the QML, makes the controller, creates the item and ties both
 * lifetimes to the frame. Each failing step logs its reason and returns null.
 */
#include "core/navigation/section_registry.h"

#include "core/logging/log.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <exception>

namespace kelmor {

QUrl modulePage(const QString &file)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/") + file);
}

void SectionRegistry::add(const QString &id, SectionEntry entry)
{
    // Overwrites an existing entry in place, so a pointer find() gave out earlier then sees the
    // new contents.
    m_entries[id] = std::move(entry);
}

const SectionEntry *SectionRegistry::find(const QString &id) const
{
    const auto found = m_entries.find(id);
    // Points into the map; std::map never moves its nodes, so later additions leave it valid.
    return found == m_entries.end() ? nullptr : &found->second;
}

QStringList SectionRegistry::ids() const
{
    // Ids come out in the map's key order, not in the order they were added.
    QStringList ids;
    for (const auto &entry : m_entries)
        ids << entry.first;
    return ids;
}

SectionEntry SectionRegistry::screenFor(const QString &id) const
{
    if (const SectionEntry *entry = find(id))
        return *entry;
    // The empty controller maker makes createPage() skip the controller step for this page.
    return {modulePage(QStringLiteral("SectionNotFound.qml")), {{QStringLiteral("sectionId"), id}}, {}};
}

QQuickItem *SectionRegistry::createPage(const QString &id, state::ProviderContainer &container,
                                        QQuickItem *parent) const
{
    const auto refuse = [&id](const QString &why) -> QQuickItem * {
        qCWarning(lcNavigation).noquote() << "cannot show section" << id << u'-' << why;
        return nullptr;
    };
    QQmlEngine *engine = parent ? qmlEngine(parent) : nullptr;
    if (!engine)
        return refuse(QStringLiteral("the frame has no QML engine"));
    const SectionEntry screen = screenFor(id);
    QQmlComponent component(engine, screen.page);
    // A component that is still loading is not ready either, so pages must load synchronously, as
    // qrc files do.
    if (!component.isReady()) // creating from a broken component crashes in Qt 6.4
        return refuse(component.errorString());

    QObject *controller = nullptr;
    if (screen.controller) {
        // Made only after the page compiled, so a broken page never starts a controller.
        // Exceptions not derived from std::exception pass through to the caller.
        try {
            controller = state::cppOwned(screen.controller(container));
        } catch (const std::exception &e) {
            return refuse(QStringLiteral("its controller failed: ") + QString::fromUtf8(e.what()));
        }
    }
    // Works on the copied entry; a "controller" already among its properties is replaced. Initial
    // properties are set before the page's bindings first run, so those can read the controller.
    QVariantMap properties = screen.properties;
    if (controller)
        properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller));
    QObject *created = component.createWithInitialProperties(properties, qmlContext(parent));
    auto *page = qobject_cast<QQuickItem *>(created);
    if (!page) {
        // Reached when creation failed (both deletes accept null) or the root is no QQuickItem,
        // such as a Window. The object goes first because its bindings may still use the
        // controller.
        delete created;
        delete controller;
        return refuse(QStringLiteral("the page is not an item: ") + component.errorString());
    }
    state::cppOwned(page);
    // The visual parent places the page in the frame; the QObject parent below deletes it with the
    // frame.
    page->setParentItem(parent);
    page->setParent(parent);
    // The last child of the page: it is deleted after the page's items and bindings.
    if (controller)
        controller->setParent(page);
    return page;
}

const state::Provider<SectionRegistry> sectionRegistryProvider{
    QStringLiteral("sectionRegistryProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SectionRegistry>(); },
};

} // namespace kelmor
