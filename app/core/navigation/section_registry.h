#pragma once

#include "core/auth/owner_binding.h"
#include "core/state/provider_container.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <map>

class QQuickItem;

namespace kelmor {

// Makes a section's controller from the container. What it makes belongs to the shell
// from then on: the controller lives exactly as long as the section's page, and the page
// stays on screen across sessions, so a controller that keeps an owner's data follows
// the owner through its OwnerBinding. Only the two makers below build one: `following`
// takes a controller that has the binding (it does not compile without one),
// `withoutOwnerData` one that keeps nothing of an owner (the settings).
class SectionControllerFactory {
public:
    SectionControllerFactory() = default;

    template <FollowsOwner C>
    static SectionControllerFactory following(std::function<C *(state::ProviderContainer &)> make)
    {
        return SectionControllerFactory([make = std::move(make)](state::ProviderContainer &c) -> QObject * {
            return make(c);
        });
    }
    // new C(container).
    template <FollowsOwner C>
    static SectionControllerFactory following()
    {
        return following<C>([](state::ProviderContainer &c) { return new C(c); });
    }

    template <typename C>
        requires std::derived_from<C, QObject>
    static SectionControllerFactory withoutOwnerData(std::function<C *(state::ProviderContainer &)> make)
    {
        return SectionControllerFactory([make = std::move(make)](state::ProviderContainer &c) -> QObject * {
            return make(c);
        });
    }

    explicit operator bool() const { return bool(m_make); }
    QObject *operator()(state::ProviderContainer &container) const { return m_make(container); }

private:
    explicit SectionControllerFactory(std::function<QObject *(state::ProviderContainer &)> make)
        : m_make(std::move(make))
    {
    }

    std::function<QObject *(state::ProviderContainer &)> m_make;
};

// How one section is shown: a QML file whose root is an Item, the properties it is
// created with, and, where the section has one, how its controller is made. The page
// receives the controller as its "controller" property.
struct SectionEntry {
    QUrl page;
    QVariantMap properties;
    SectionControllerFactory controller;
};

// The sections the navigation shell can show, by section id. The application's table
// lives with the start-up code (registerAppSections) and is installed into the
// container; a test installs a registry of its own.
class SectionRegistry {
public:
    // Adds the section `id`, or replaces what it had.
    void add(const QString &id, SectionEntry entry);
    // The entry of exactly this id, or null.
    const SectionEntry *find(const QString &id) const;
    QStringList ids() const;

    // The entry of `id`; an unregistered id gets the page that says "Экран <id> не найден".
    SectionEntry screenFor(const QString &id) const;

    // Builds the page of `id` as a child of `parent` (the shell's frame for it), in the
    // QML context of `parent`, with its controller made from `container`. The page and
    // the controller are owned by C++; the controller goes with the page, after the
    // page's own items. Null (and the reason in the log) when the page cannot be built;
    // nothing is left behind then.
    QQuickItem *createPage(const QString &id, state::ProviderContainer &container, QQuickItem *parent) const;

private:
    std::map<QString, SectionEntry> m_entries;
};

// The page of a QML file of the application's module ("qrc:/qt/qml/Kelmor/<file>").
QUrl modulePage(const QString &file);

// The application's sections. Empty (every id "not found") until start-up, or a test,
// installs a table (installAppSections).
extern const state::Provider<SectionRegistry> sectionRegistryProvider;

} // namespace kelmor
