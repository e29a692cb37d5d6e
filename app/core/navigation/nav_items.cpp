/*
 * Holds the fixed table of navigation sections and the lookups on it. navItems() owns the data;
 * navItemIds() derives its list from it once, and findNavItemById() searches it on each call, so a
 * section is added or changed in one place.
 */
#include "core/navigation/nav_items.h"

#include <algorithm>

namespace kelmor {

QVariantMap NavItem::toVariantMap() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("activeIcon"), activeIcon},
            {QStringLiteral("label"), label}};
}

const QList<NavItem> &navItems()
{
    // Each row gives id, icon, activeIcon and label in the order of the struct's fields; the first
    // three are all strings, so swapping them still compiles. An icon needs its base name among
    // the drawings of nav_icon.cpp, or NavIcon stays blank.
    static const QList<NavItem> items{
        {QStringLiteral("profile"), QStringLiteral("person_outline"), QStringLiteral("person"),
         QStringLiteral("Профиль")},
        {QStringLiteral("timetable"), QStringLiteral("calendar_today_outlined"), QStringLiteral("calendar_today"),
         QStringLiteral("Расписание")},
        {QStringLiteral("grades"), QStringLiteral("school_outlined"), QStringLiteral("school"),
         QStringLiteral("Оценки")},
        {QStringLiteral("grants"), QStringLiteral("monetization_on_outlined"), QStringLiteral("monetization_on"),
         QStringLiteral("Стипендии")},
        {QStringLiteral("finances"), QStringLiteral("account_balance_wallet_outlined"),
         QStringLiteral("account_balance_wallet"), QStringLiteral("Финансы")},
        {QStringLiteral("exams"), QStringLiteral("quiz_outlined"), QStringLiteral("quiz"),
         QStringLiteral("Экзамены")},
        {QStringLiteral("social_docs"), QStringLiteral("description_outlined"), QStringLiteral("description"),
         QStringLiteral("Социальные")},
        {QStringLiteral("education"), QStringLiteral("menu_book_outlined"), QStringLiteral("menu_book"),
         QStringLiteral("Образование")},
        {QStringLiteral("mfc"), QStringLiteral("assignment_outlined"), QStringLiteral("assignment"),
         QStringLiteral("МФЦ")},
        {QStringLiteral("career"), QStringLiteral("work_outline"), QStringLiteral("work"),
         QStringLiteral("Карьера")},
        {QStringLiteral("achievements"), QStringLiteral("emoji_events_outlined"), QStringLiteral("emoji_events"),
         QStringLiteral("Достижения")},
        {QStringLiteral("settings"), QStringLiteral("settings_outlined"), QStringLiteral("settings"),
         QStringLiteral("Настройки")},
    };
    return items;
}

const QStringList &navItemIds()
{
    // The lambda is called on the spot, so the list is filled once, on first use, and can be
    // const.
    static const QStringList ids = [] {
        QStringList out;
        for (const NavItem &item : navItems())
            out << item.id;
        return out;
    }();
    return ids;
}

std::optional<NavItem> findNavItemById(const QString &id)
{
    const QList<NavItem> &items = navItems();
    const auto found = std::find_if(items.begin(), items.end(), [&id](const NavItem &item) { return item.id == id; });
    if (found == items.end())
        return std::nullopt;
    // Returns a copy, so a caller may change it without touching the table: "exams" gives that
    // row, "Exams" gives nothing.
    return *found;
}

} // namespace kelmor
