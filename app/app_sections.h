#pragma once

class QQmlEngine;

namespace kelmor {

class SectionRegistry;

namespace state {
class ProviderContainer;
}

// The application's table of sections: one line per section id of the navigation shell,
// naming its page and, where it has one, how its controller is made.
void registerAppSections(SectionRegistry &sections);

// Puts that table into `container` as sectionRegistryProvider (start-up, and the tests
// that show the application's own sections), and installSectionLinks.
void installAppSections(state::ProviderContainer &container);

// What the sections reach of other features through the composition: the login screen
// of an expired session (loginPromptProvider), the timetable's refresh of the study
// plan and the exams (lessonAssessmentRefreshProvider) and the card the cabinet's pages
// wait for (dmrRecordBookSourceProvider). The tests' wiring installs it
// on its own.
void installSectionLinks(state::ProviderContainer &container);

// The image providers the sections' pages load pictures through: Moodle pictures by
// their token-free key, and the profile's avatar. The engine owns what it is given.
void installAppImageProviders(QQmlEngine &engine, state::ProviderContainer &container);

} // namespace kelmor
