#include "app_sections.h"

#include "core/navigation/nav_items.h"
#include "core/navigation/section_registry.h"
#include "features/settings/settings_controller.h"
#include "features/timetable/timetable_subgroups_controller.h"

#include <QPointer>

namespace kelmor {

namespace {

// A section whose screen is not built yet: its title and a note.
SectionEntry placeholder(const QString &id)
{
    const std::optional<NavItem> item = findNavItemById(id);
    return {modulePage(QStringLiteral("SectionPlaceholder.qml")),
            {{QStringLiteral("sectionId"), id}, {QStringLiteral("title"), item ? item->label : id}},
            {}};
}

} // namespace

void registerAppSections(SectionRegistry &sections)
{
    // A section with a screen of its own reads, for example:
    //   sections.add(u"timetable"_s, {modulePage(u"TimetableScreen.qml"_s), {},
    //                                 [](state::ProviderContainer &c) { return new TimetableController(c); }});
    sections.add(QStringLiteral("profile"), placeholder(QStringLiteral("profile")));
    sections.add(QStringLiteral("timetable"), placeholder(QStringLiteral("timetable")));
    sections.add(QStringLiteral("grades"), placeholder(QStringLiteral("grades")));
    sections.add(QStringLiteral("grants"), placeholder(QStringLiteral("grants")));
    sections.add(QStringLiteral("finances"), placeholder(QStringLiteral("finances")));
    sections.add(QStringLiteral("exams"), placeholder(QStringLiteral("exams")));
    sections.add(QStringLiteral("social_docs"), placeholder(QStringLiteral("social_docs")));
    sections.add(QStringLiteral("education"), placeholder(QStringLiteral("education")));
    sections.add(QStringLiteral("mfc"), placeholder(QStringLiteral("mfc")));
    sections.add(QStringLiteral("career"), placeholder(QStringLiteral("career")));
    sections.add(QStringLiteral("achievements"), placeholder(QStringLiteral("achievements")));
    sections.add(QStringLiteral("settings"),
                 {modulePage(QStringLiteral("SettingsScreen.qml")), {}, [](state::ProviderContainer &c) -> QObject * {
                      const QPointer<state::ProviderContainer> container(&c);
                      SettingsController::Places places;
                      places.openSubgroups = [container] {
                          if (container)
                              TimetableSubgroupsController::open(*container);
                      };
                      return new SettingsController(c, std::move(places));
                  }});
}

void installAppSections(state::ProviderContainer &container)
{
    container.overrideWith<SectionRegistry>(sectionRegistryProvider, [](state::ProviderContainer &) {
        auto sections = std::make_shared<SectionRegistry>();
        registerAppSections(*sections);
        return sections;
    });
}

} // namespace kelmor
