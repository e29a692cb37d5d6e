/*
 * Fills the navigator's table of route names with the QML pages they open. registerAppRoutes() is
 * called from the factory of navigatorProvider and only stores names and URLs; a page's QML is
 * loaded later, when Navigator builds it for a push or replace. After the fixed list it walks
 * comingLaterRoutes() and gives those names one shared placeholder page. Registering a name again
 * overwrites the earlier entry, so the order of the two parts matters if a name occurs in both.
 */
#include "core/navigation/routes.h"

#include "core/navigation/navigator.h"
#include "core/navigation/section_registry.h"

namespace kelmor {

// Needs no attached stack view, since registering only writes to the navigator's map. A wrong file
// name goes unnoticed here: the push of that route fails, logs the reason and returns nothing.
void registerAppRoutes(Navigator &navigator)
{
    // The calls in this list pass no default properties, so whatever a page requires must come
    // with the push. Each file needs an Item at its root, as makePage() refuses anything else.
    navigator.registerRoute(routes::login, modulePage(QStringLiteral("LoginScreen.qml")));
    navigator.registerRoute(routes::timetableSubgroups, modulePage(QStringLiteral("TimetableSubgroupsScreen.qml")));
    navigator.registerRoute(routes::coursePicker, modulePage(QStringLiteral("CoursePickerScreen.qml")));
    navigator.registerRoute(routes::courseLinks, modulePage(QStringLiteral("CourseLinksScreen.qml")));
    navigator.registerRoute(routes::mfcServiceForm, modulePage(QStringLiteral("MfcServiceFormScreen.qml")));
    navigator.registerRoute(routes::mfcApplication, modulePage(QStringLiteral("MfcApplicationScreen.qml")));
    navigator.registerRoute(routes::messengerDashboard, modulePage(QStringLiteral("MessengerDashboardScreen.qml")));
    navigator.registerRoute(routes::chat, modulePage(QStringLiteral("ChatScreen.qml")));
    navigator.registerRoute(routes::assignmentDetail, modulePage(QStringLiteral("AssignmentDetailScreen.qml")));
    navigator.registerRoute(routes::userProfile, modulePage(QStringLiteral("UserProfileScreen.qml")));
    navigator.registerRoute(routes::teacherLookup, modulePage(QStringLiteral("TeacherLookupScreen.qml")));
    navigator.registerRoute(routes::elearningDashboard, modulePage(QStringLiteral("ElearningDashboardScreen.qml")));
    navigator.registerRoute(routes::courseDetail, modulePage(QStringLiteral("CourseDetailScreen.qml")));
    navigator.registerRoute(routes::moodleGrades, modulePage(QStringLiteral("MoodleGradesScreen.qml")));
    navigator.registerRoute(routes::photoTroubleshooter, modulePage(QStringLiteral("PhotoTroubleshooterScreen.qml")));
    navigator.registerRoute(routes::quizDetail, modulePage(QStringLiteral("QuizDetailScreen.qml")));
    navigator.registerRoute(routes::quizAttempt, modulePage(QStringLiteral("QuizAttemptScreen.qml")));
    navigator.registerRoute(routes::quizSummary, modulePage(QStringLiteral("QuizSummaryScreen.qml")));
    navigator.registerRoute(routes::quizReview, modulePage(QStringLiteral("QuizReviewScreen.qml")));
    navigator.registerRoute(routes::createAchievement, modulePage(QStringLiteral("CreateAchievementScreen.qml")));
    navigator.registerRoute(routes::attendanceCheckIn, modulePage(QStringLiteral("AttendanceCheckInScreen.qml")));
    navigator.registerRoute(routes::studentAttendanceHistory,
                            modulePage(QStringLiteral("StudentAttendanceHistoryScreen.qml")));
    navigator.registerRoute(routes::forumDiscussions, modulePage(QStringLiteral("ForumDiscussionsScreen.qml")));
    navigator.registerRoute(routes::forumPosts, modulePage(QStringLiteral("ForumPostsScreen.qml")));
    navigator.registerRoute(routes::choice, modulePage(QStringLiteral("ChoiceScreen.qml")));
    navigator.registerRoute(routes::privateFiles, modulePage(QStringLiteral("PrivateFilesScreen.qml")));
    navigator.registerRoute(routes::feedback, modulePage(QStringLiteral("FeedbackScreen.qml")));
    navigator.registerRoute(routes::assistantExport, modulePage(QStringLiteral("AssistantExportScreen.qml")));
    navigator.registerRoute(routes::courseActivity, modulePage(QStringLiteral("CourseActivityScreen.qml")));
    // This file and TeacherMessageEditor.qml do not end in "Screen" like the others in the list,
    // so a file name cannot be worked out from its route by rule and is written out each time.
    navigator.registerRoute(routes::teacherWorkspace, modulePage(QStringLiteral("TeacherWorkspace.qml")));
    navigator.registerRoute(routes::teacherOffline, modulePage(QStringLiteral("TeacherOfflineScreen.qml")));
    navigator.registerRoute(routes::teacherEntry, modulePage(QStringLiteral("TeacherEntryScreen.qml")));
    navigator.registerRoute(routes::teacherNotificationTimetable,
                            modulePage(QStringLiteral("TeacherNotificationTimetableScreen.qml")));
    navigator.registerRoute(routes::teacherAttendanceSession, modulePage(QStringLiteral("TeacherAttendanceScreen.qml")));
    // Route and file are named differently here, and this line is what ties them together: a
    // search for the page's name does not lead to the places that push it.
    navigator.registerRoute(routes::teacherAttendanceCode, modulePage(QStringLiteral("TeacherProjectionScreen.qml")));
    navigator.registerRoute(routes::teacherAttendanceAudit,
                            modulePage(QStringLiteral("TeacherAttendanceAuditScreen.qml")));
    navigator.registerRoute(routes::teacherAttendanceReport,
                            modulePage(QStringLiteral("TeacherAttendanceReportScreen.qml")));
    navigator.registerRoute(routes::teacherCourse, modulePage(QStringLiteral("TeacherCourseScreen.qml")));
    // Plural and singular are two routes: teacherSubmissions opens SubmissionScreen.qml, while
    // teacherSubmission further down opens TeacherSubmissionDetailScreen.qml. Mixing them up still
    // compiles and shows only when the page is opened.
    navigator.registerRoute(routes::teacherSubmissions, modulePage(QStringLiteral("SubmissionScreen.qml")));
    navigator.registerRoute(routes::teacherMaterials, modulePage(QStringLiteral("TeacherMaterialsScreen.qml")));
    navigator.registerRoute(routes::teacherMaterialReader, modulePage(QStringLiteral("TeacherMaterialReaderScreen.qml")));
    navigator.registerRoute(routes::teacherCourseHtml, modulePage(QStringLiteral("TeacherActivityScreen.qml")));
    navigator.registerRoute(routes::teacherQuiz, modulePage(QStringLiteral("TeacherQuizScreen.qml")));
    navigator.registerRoute(routes::teacherStorage, modulePage(QStringLiteral("TeacherStorageScreen.qml")));
    navigator.registerRoute(routes::teacherMoodleConnection, modulePage(QStringLiteral("TeacherMoodleConnectScreen.qml")));
    navigator.registerRoute(routes::teacherDiagnostics, modulePage(QStringLiteral("TeacherDiagnosticsScreen.qml")));
    navigator.registerRoute(routes::teacherDiagnosticReport,
                            modulePage(QStringLiteral("TeacherDiagnosticReportScreen.qml")));
    navigator.registerRoute(routes::teacherReviewQueue, modulePage(QStringLiteral("TeacherReviewQueueScreen.qml")));
    navigator.registerRoute(routes::teacherGradingDefinition,
                            modulePage(QStringLiteral("TeacherGradingDefinitionScreen.qml")));
    navigator.registerRoute(routes::teacherCommunication, modulePage(QStringLiteral("TeacherCommunicationScreen.qml")));
    navigator.registerRoute(routes::teacherForum, modulePage(QStringLiteral("TeacherForumScreen.qml")));
    navigator.registerRoute(routes::teacherDiscussion, modulePage(QStringLiteral("TeacherDiscussionScreen.qml")));
    navigator.registerRoute(routes::teacherMessageEditor, modulePage(QStringLiteral("TeacherMessageEditor.qml")));
    navigator.registerRoute(routes::teacherSubmission, modulePage(QStringLiteral("TeacherSubmissionDetailScreen.qml")));
    navigator.registerRoute(routes::teacherGradeEditor, modulePage(QStringLiteral("TeacherGradeEditorScreen.qml")));
    navigator.registerRoute(routes::savedCourses, modulePage(QStringLiteral("SavedCoursesScreen.qml")));
    navigator.registerRoute(routes::savedCourseLearningState,
                            modulePage(QStringLiteral("SavedCourseLearningStateScreen.qml")));
    // The pages this build does not have yet say so.
    const QUrl comingLater = modulePage(QStringLiteral("ComingLaterPage.qml"));
    // Runs after the list above, so an entry with a name from that list would replace its real
    // page; a route that gets its own page has to leave comingLaterRoutes(). An empty list
    // registers nothing.
    for (const ComingLaterRoute &route : comingLaterRoutes()) {
        QVariantMap properties;
        // Without a title the property is not passed at all, so the page keeps its own value and
        // is not given an empty string. A title passed with the push still wins over this one,
        // because makePage() merges the push's properties last.
        if (!route.title.isEmpty())
            properties.insert(QStringLiteral("title"), route.title);
        navigator.registerRoute(route.name, comingLater, properties);
    }
}

const std::vector<ComingLaterRoute> &comingLaterRoutes()
{
    // Created on the first call and const from then on, so the returned reference stays valid and
    // entries can only be given in the initialiser. An entry needs a route name; its title may
    // stay empty.
    static const std::vector<ComingLaterRoute> list;
    return list;
}

} // namespace kelmor
