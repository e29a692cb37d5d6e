#include "app_sections.h"

#include "core/navigation/nav_items.h"
#include "core/navigation/section_registry.h"
#include "features/education/education_controller.h"
#include "features/exams/exams_controller.h"
#include "features/grades/grades_controller.h"
#include "features/settings/settings_controller.h"
#include "features/timetable/timetable_controller.h"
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
    sections.add(QStringLiteral("profile"), placeholder(QStringLiteral("profile")));
    sections.add(QStringLiteral("timetable"),
                 {modulePage(QStringLiteral("TimetableScreen.qml")), {},
                  [](state::ProviderContainer &c) -> QObject * { return new TimetableController(c); }});
    sections.add(QStringLiteral("grades"),
                 {modulePage(QStringLiteral("GradesScreen.qml")), {},
                  [](state::ProviderContainer &c) -> QObject * { return new GradesController(c); }});
    sections.add(QStringLiteral("grants"), placeholder(QStringLiteral("grants")));
    sections.add(QStringLiteral("finances"), placeholder(QStringLiteral("finances")));
    sections.add(QStringLiteral("exams"),
                 {modulePage(QStringLiteral("ExamsScreen.qml")), {},
                  [](state::ProviderContainer &c) -> QObject * { return new ExamsController(c); }});
    sections.add(QStringLiteral("social_docs"), placeholder(QStringLiteral("social_docs")));
    sections.add(QStringLiteral("education"),
                 {modulePage(QStringLiteral("EducationScreen.qml")), {},
                  [](state::ProviderContainer &c) -> QObject * { return new EducationController(c); }});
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
