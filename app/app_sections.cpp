/*
 * Joins the application's features in one place. It holds a table that maps section ids to pages
 * and controller factories, and a set of provider overrides whose callbacks let one feature open
 * or read another. installAppSections puts the table into the container and then adds the links;
 * installSectionLinks does the links alone and brings the Moodle rooms' reads with it. Callbacks
 * that have to remember a container do so through a QPointer, so a call after the container's end
 * does no harm. The picture providers go to the QML engine in a separate step.
 */
#include "app_sections.h"

#include "core/attendance/attendance_check_in_opener.h"
#include "core/auth/refresh_outcome.h"
#include "core/navigation/nav_items.h"
#include "core/navigation/portal_opener.h"
#include "core/navigation/teacher_entry_opener.h"
#include "core/navigation/section_registry.h"
#include "features/achievements/achievements_controller.h"
#include "features/assistant_export/assistant_export_controller.h"
#include "features/attendance/attendance_check_in_controller.h"
#include "features/auth/native_login_screen.h"
#include "features/career/career_controller.h"
#include "features/education/education_controller.h"
#include "features/elearning/client/moodle_image_provider.h"
#include "features/elearning/assignments/assignment_detail_controller.h"
#include "features/elearning/courses/course_api.h"
#include "features/elearning/courses/course_detail_controller.h"
#include "features/elearning/messenger/chat_controller.h"
#include "features/elearning/messenger/messenger_api.h"
#include "features/elearning/messenger/messenger_dashboard_controller.h"
#include "features/elearning/grades/grades_api.h"
#include "features/elearning/people/people_api.h"
#include "features/elearning/people/teacher_lookup_controller.h"
#include "features/elearning/portal/elearning_dashboard_controller.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/elearning/portal/portal_moodle_reads.h"
#include "features/elearning/quiz/quiz_detail_controller.h"
#include "features/education/education_repository.h"
#include "features/exams/exams_controller.h"
#include "features/exams/exams_repository.h"
#include "features/grades/grades_controller.h"
#include "features/mfc/mfc_controller.h"
#include "features/grants/grants_controller.h"
#include "features/dmr/dmr_record_book.h"
#include "features/profile/profile_controller.h"
#include "features/profile/profile_repository.h"
#include "features/profile/student_photo_provider.h"
#include "features/settings/settings_controller.h"
#include "features/social_docs/social_docs_controller.h"
#include "features/timetable/lesson_assessments_provider.h"
#include "features/timetable/lesson_teacher_link.h"
#include "features/timetable/timetable_controller.h"
#include "features/timetable/timetable_subgroups_controller.h"
#include "features/tutorial/tutorial_notifier.h"

#include <QPointer>
#include <QQmlEngine>

namespace kelmor {

namespace {

// The owner's card as the profile repository of the session answers it.
QCoro::Task<> profileCardAnswered(QPointer<state::ProviderContainer> container)
{
    // A QPointer turns null when the container is destroyed. The task then simply finishes, so
    // whoever waits for the card is released instead of waiting forever.
    if (!container)
        co_return;
    // Read at each call, so the wait is on the repository the container holds at that moment. The
    // local shared_ptr keeps that repository alive while this coroutine is suspended.
    const std::shared_ptr<ProfileRepository> profiles = container->read(profileRepositoryProvider);
    QCoro::Task<> answering = profiles->cardAnswered();
    co_await std::move(answering);
}

// The timetable's lesson assessments refreshed by the study plan's and the exams'
// repositories of the session.
class RepositoryLessonAssessmentRefresh final : public LessonAssessmentRefresh {
public:
    // Takes both repositories once; later calls go to these same two objects for as long as this
    // adapter lives.
    RepositoryLessonAssessmentRefresh(std::shared_ptr<EducationRepository> education,
                                      std::shared_ptr<ExamsRepository> exams)
        : m_education(std::move(education))
        , m_exams(std::move(exams))
    {
    }

    // A coroutine does not keep its object alive. The repository pointer is therefore copied into
    // the coroutine's own frame first, and no member is touched once the fetch is awaited, so the
    // adapter may be destroyed while the fetch is still running.
    QCoro::Task<Result<QList<StudyPlanItem>, AppError>> syncStudyPlan() override
    {
        const std::shared_ptr<EducationRepository> education = m_education;
        QCoro::Task<Result<QList<StudyPlanItem>, AppError>> syncing = education->syncStudyPlan();
        co_return co_await std::move(syncing);
    }

    QCoro::Task<Result<Unit, AppError>> fetchAndSaveExams(int semester) override
    {
        // The same hold as in syncStudyPlan: the local copy, not the member, carries the
        // repository through the wait.
        const std::shared_ptr<ExamsRepository> exams = m_exams;
        QCoro::Task<Result<Unit, AppError>> fetching = exams->fetchAndSaveExams(semester);
        // The repository's Result is passed on unchanged, so a failure reaches the timetable as a
        // value it has to check.
        co_return co_await std::move(fetching);
    }

private:
    std::shared_ptr<EducationRepository> m_education;
    std::shared_ptr<ExamsRepository> m_exams;
};

// Answers false when the container is already gone, so a caller sees the same answer as for a
// login that did not succeed; otherwise the login screen's own answer is passed on.
QCoro::Task<bool> showLoginScreenOf(QPointer<state::ProviderContainer> owner)
{
    if (!owner)
        co_return false;
    QCoro::Task<bool> showing = showNativeLoginScreen(*owner);
    co_return co_await std::move(showing);
}

} // namespace

// Each entry has three parts: the page, a middle part left empty for every section here, and the
// factory of the controller. The plain following factories take no arguments, so they suit
// controllers that need no callbacks from this table.
void registerAppSections(SectionRegistry &sections)
{
    sections.add(QStringLiteral("profile"),
                 {modulePage(QStringLiteral("ProfileScreen.qml")), {},
                  SectionControllerFactory::following<ProfileController>()});
    sections.add(QStringLiteral("timetable"),
                 {modulePage(QStringLiteral("TimetableScreen.qml")), {},
                  SectionControllerFactory::following<TimetableController>()});
    sections.add(QStringLiteral("grades"),
                 {modulePage(QStringLiteral("GradesScreen.qml")), {},
                  SectionControllerFactory::following<GradesController>()});
    sections.add(QStringLiteral("grants"),
                 {modulePage(QStringLiteral("GrantsScreen.qml")), {},
                  SectionControllerFactory::following<GrantsController>()});
    // The empty last part means that no controller is made for this section, so its page has to
    // work without one.
    sections.add(QStringLiteral("finances"), {modulePage(QStringLiteral("FinancesScreen.qml")), {}, {}});
    sections.add(QStringLiteral("exams"),
                 {modulePage(QStringLiteral("ExamsScreen.qml")), {},
                  SectionControllerFactory::following<ExamsController>()});
    sections.add(QStringLiteral("social_docs"),
                 {modulePage(QStringLiteral("SocialDocsScreen.qml")), {},
                  SectionControllerFactory::following<SocialDocsController>()});
    sections.add(QStringLiteral("education"),
                 {modulePage(QStringLiteral("EducationScreen.qml")), {},
                  SectionControllerFactory::following<EducationController>()});
    sections.add(QStringLiteral("mfc"),
                 {modulePage(QStringLiteral("MfcScreen.qml")), {},
                  SectionControllerFactory::following<MfcController>()});
    sections.add(QStringLiteral("career"),
                 {modulePage(QStringLiteral("CareerScreen.qml")), {},
                  SectionControllerFactory::following<CareerController>()});
    sections.add(QStringLiteral("achievements"),
                 {modulePage(QStringLiteral("AchievementsScreen.qml")), {},
                  SectionControllerFactory::following<AchievementsController>()});
    // Settings is the one entry with a factory function of its own, because its controller takes a
    // second argument: the callbacks that lead to other features.
    sections.add(QStringLiteral("settings"),
                 {modulePage(QStringLiteral("SettingsScreen.qml")), {},
                  SectionControllerFactory::withoutOwnerData<SettingsController>([](state::ProviderContainer &c) {
                      // The callbacks below are kept by the controller and run later. They capture
                      // this guarded pointer instead of the reference c, and each one checks it
                      // before use.
                      const QPointer<state::ProviderContainer> container(&c);
                      // Each destination is handed over as a callback, so which feature stands
                      // behind it is decided here and can be changed without touching the settings
                      // controller.
                      SettingsController::Places places;
                      places.openSubgroups = [container] {
                          if (container)
                              TimetableSubgroupsController::open(*container);
                      };
                      // Read at each use: logout disposes the tutorial with the session.
                      places.restartTutorial = [container] {
                          if (container)
                              container->read(tutorialProvider)->restartTutorial();
                      };
                      places.openAssistantExport = [container] {
                          if (container)
                              AssistantExportController::open(*container);
                      };
                      places.openTeacherEntry = [container] {
                          if (container)
                              openTeacherEntry(*container);
                      };
                      return new SettingsController(c, std::move(places));
                  })});
}

void installAppSections(state::ProviderContainer &container)
{
    // The factory ignores the container it is given, since the table depends on nothing in it.
    // Controllers get their container later, as the argument of their own factory.
    container.overrideWith<SectionRegistry>(sectionRegistryProvider, [](state::ProviderContainer &) {
        auto sections = std::make_shared<SectionRegistry>();
        registerAppSections(*sections);
        return sections;
    });
    // The table alone is not enough: pages listed in it rely on these links, for instance the
    // timetable's refresh of exams and the cabinet's wait for the card.
    installSectionLinks(container);
}

namespace {

// The reads of one Moodle room that another room's screens show: each room names only its
// own API object, so the composition hands these in.
void installMoodleRoomReads(state::ProviderContainer &container)
{
    // The wrapper holds a function without captures. The client comes in with each call and yields
    // the right API object through roomApi, so no client is stored here that could go out of date.
    // The other reads below follow the same pattern.
    container.overrideWith<QuizCourseList>(quizCourseListProvider, [](state::ProviderContainer &) {
        return std::make_shared<QuizCourseList>(QuizCourseList{[](ElearningApiClient &client, QString classification) {
            return client.roomApi<CourseApi>().getEnrolledCourses(std::move(classification));
        }});
    });
    // Goes through the grades room's cached read, the same one the portal gets below.
    container.overrideWith<AssignmentKeptGrades>(assignmentKeptGradesProvider, [](state::ProviderContainer &) {
        return std::make_shared<AssignmentKeptGrades>(AssignmentKeptGrades{[](ElearningApiClient &client, qint64 courseId) {
            return client.roomApi<GradesApi>().getCachedGradeItems(courseId);
        }});
    });
    container.overrideWith<MessengerUserSearch>(messengerUserSearchProvider, [](state::ProviderContainer &) {
        return std::make_shared<MessengerUserSearch>(MessengerUserSearch{[](ElearningApiClient &client, QString text) {
            return client.roomApi<PeopleApi>().searchUsers(std::move(text));
        }});
    });
    // This link runs the opposite way to the one above: the messenger searches people, while a
    // profile sends its contact request through the messenger. With both handed in here, neither
    // room has to name the other's API.
    container.overrideWith<ProfileContactRequest>(profileContactRequestProvider, [](state::ProviderContainer &) {
        return std::make_shared<ProfileContactRequest>(ProfileContactRequest{[](ElearningApiClient &client, qint64 userId) {
            return client.roomApi<MessengerApi>().createContactRequest(userId);
        }});
    });
    // The portal draws on three rooms. Its reads are assigned by name and not by position, which
    // matters because two of them take a plain qint64, once a course id and once a user id, and a
    // mix-up would still compile.
    container.overrideWith<PortalMoodleReads>(portalMoodleReadsProvider, [](state::ProviderContainer &) {
        PortalMoodleReads reads;
        reads.cachedCourses = [](ElearningApiClient &client) { return client.roomApi<CourseApi>().getCachedCourses(); };
        reads.cachedGradeItems = [](ElearningApiClient &client, qint64 courseId) {
            return client.roomApi<GradesApi>().getCachedGradeItems(courseId);
        };
        reads.userProfile = [](ElearningApiClient &client, qint64 userId) {
            return client.roomApi<PeopleApi>().getUserProfile(userId);
        };
        return std::make_shared<PortalMoodleReads>(std::move(reads));
    });
}

} // namespace

// Links come in two kinds. The login prompt and the record book source are called without a
// container, so they capture a guarded pointer to the one that made them. The openers are handed a
// container at each call and capture nothing.
void installSectionLinks(state::ProviderContainer &container)
{
    container.overrideWith<LoginPrompt>(loginPromptProvider, [](state::ProviderContainer &c) {
        const QPointer<state::ProviderContainer> owner(&c);
        return std::make_shared<LoginPrompt>(LoginPrompt{[owner] { return showLoginScreenOf(owner); }});
    });
    // The Moodle side's pages that other rooms and sections open by callback.
    container.overrideWith<ProfileChatOpener>(profileChatOpenerProvider, [](state::ProviderContainer &) {
        return std::make_shared<ProfileChatOpener>(
            ProfileChatOpener{[](state::ProviderContainer &c, qint64 userId, QString fullName, QString imageUrl) {
                // The opener has only the other person's id, name and picture to give, so the
                // fourth field is explicitly left unset.
                ChatController::open(c, {userId, std::move(fullName), std::move(imageUrl), std::nullopt});
            }});
    });
    container.overrideWith<PortalOpener>(portalOpenerProvider, [](state::ProviderContainer &) {
        return std::make_shared<PortalOpener>(
            PortalOpener{[](state::ProviderContainer &c) { ElearningDashboardController::open(c); }});
    });
    container.overrideWith<CourseScreenOpener>(courseScreenOpenerProvider, [](state::ProviderContainer &) {
        return std::make_shared<CourseScreenOpener>(CourseScreenOpener{
            [](state::ProviderContainer &c, const Course &course, bool offlineOnly, bool missingFromMoodle) {
                // The two flags are neighbouring bools, so their order has to match on both sides:
                // offlineOnly first, then missingFromMoodle. The compiler would not notice a swap.
                CourseDetailController::open(c, course, offlineOnly, missingFromMoodle);
            }});
    });
    // Called from here and not from installAppSections, so that wiring which installs only the
    // links gets the Moodle reads too.
    installMoodleRoomReads(container);
    container.overrideWith<LessonTeacherLink>(lessonTeacherLinkProvider, [](state::ProviderContainer &) {
        // The link carries nothing but the teacher's name, so finding the matching person is left
        // to the lookup that opens here.
        return std::make_shared<LessonTeacherLink>(LessonTeacherLink{[](state::ProviderContainer &c, const QString &name) {
            TeacherLookupController::open(c, name);
        }});
    });
    // The teacher side's demonstration opens the student's check-in.
    container.overrideWith<AttendanceCheckInOpener>(attendanceCheckInOpenerProvider, [](state::ProviderContainer &) {
        return std::make_shared<AttendanceCheckInOpener>(AttendanceCheckInOpener{
            [](state::ProviderContainer &c, AttendanceApi api, bool demo, QString sessionId, QString code) {
                // The caller supplies the API object together with the demo flag; neither is read
                // from the container here, so the caller decides what the check-in talks to. The
                // API object and both strings are moved on, as they are not needed again.
                AttendanceCheckInController::open(c, std::move(api), demo, std::move(sessionId), std::move(code));
            }});
    });
    // The cabinet's pages wait for the record book of the card the session stores.
    container.overrideWith<DmrRecordBookSource>(dmrRecordBookSourceProvider, [](state::ProviderContainer &c) {
        // Each call of the source starts a new wait through profileCardAnswered; once the
        // container is gone, that wait ends at once.
        const QPointer<state::ProviderContainer> owner(&c);
        return std::make_shared<DmrRecordBookSource>(DmrRecordBookSource{[owner]() { return profileCardAnswered(owner); }});
    });
    container.overrideWith<LessonAssessmentRefresh>(lessonAssessmentRefreshProvider, [](state::ProviderContainer &c) {
        // Both repositories are read when this object is made, unlike the card source above, which
        // reads its repository at each call. This object goes on using the ones it was given.
        return std::make_shared<RepositoryLessonAssessmentRefresh>(c.read(educationRepositoryProvider),
                                                                   c.read(examsRepositoryProvider));
    });
}

// Has to run before a page asks for a picture, as QML cannot load from a provider the engine does
// not know. Each id is the host part of the pages' image URLs, so changing an id means changing
// those URLs with it. The raw pointers belong to the engine and must not be deleted here or given
// to a second engine.
void installAppImageProviders(QQmlEngine &engine, state::ProviderContainer &container)
{
    engine.addImageProvider(QString::fromLatin1(MoodleImageProvider::providerId), new MoodleImageProvider(container));
    engine.addImageProvider(QString::fromLatin1(StudentPhotoImageProvider::providerId),
                            new StudentPhotoImageProvider(container));
}

} // namespace kelmor
