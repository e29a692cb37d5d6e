#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace kelmor {

// One section of the student side. The icons are names of NavIcon.qml: `icon` is shown
// while the section is not on screen, `activeIcon` while it is.
struct NavItem {
    QString id;
    QString icon;
    QString activeIcon;
    QString label;

    // {id, icon, activeIcon, label} for the views.
    QVariantMap toVariantMap() const;
    bool operator==(const NavItem &) const = default;
};

// The 12 sections in their fixed order: the order in which sections missing from a stored
// bar configuration join the panel, and in which the settings list them as start tabs.
const QList<NavItem> &navItems();
// The ids of navItems(), in the same order.
const QStringList &navItemIds();
// The section with exactly this id (letter case counts), or nothing.
std::optional<NavItem> findNavItemById(const QString &id);

} // namespace kelmor
