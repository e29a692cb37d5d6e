#pragma once

#include <QString>

#include <vector>

namespace kelmor {

class Navigator;

// The route names of the root navigator.
namespace routes {
inline const QString login = QStringLiteral("login");
inline const QString teacherEntry = QStringLiteral("/teacher/entry");
inline const QString elearningDashboard = QStringLiteral("elearningDashboard");
inline const QString messengerDashboard = QStringLiteral("messengerDashboard");
// Takes "conversationId".
inline const QString chat = QStringLiteral("chat");
// The settings page "Подгруппы"; takes "controller" (TimetableSubgroupsController::open).
inline const QString timetableSubgroups = QStringLiteral("timetableSubgroups");
// The student's saved offline courses; left before logging out (SavedCoursesAccess).
inline const QString savedCourses = QStringLiteral("savedCourses");
inline const QString assistantExport = QStringLiteral("assistantExport");
// A service's form of the service centre; takes "controller" (MfcServiceFormController::open).
inline const QString mfcServiceForm = QStringLiteral("mfcServiceForm");
// One application of the service centre; takes "controller" (MfcApplicationController::open).
inline const QString mfcApplication = QStringLiteral("mfcApplication");
// The profile photo's support probes; takes "controller" (PhotoTroubleshooterController::open).
inline const QString photoTroubleshooter = QStringLiteral("photoTroubleshooter");
// The portfolio's create-achievement form; takes "controller" (CreateAchievementController::open)
// and finishes with true once a work was created.
inline const QString createAchievement = QStringLiteral("createAchievement");
// The student's attendance check-in over a given attendance API; takes "controller"
// (AttendanceCheckInController::open, reached through attendanceCheckInOpenerProvider).
inline const QString attendanceCheckIn = QStringLiteral("attendanceCheckIn");
// The student's own attendance history; takes "controller"
// (StudentAttendanceHistoryController::open, from the check-in's bar).
inline const QString studentAttendanceHistory = QStringLiteral("studentAttendanceHistory");

// The portal's and the activities' pages. Each is opened by the static open() of its
// controller in its room (docs/recipes.md); until that lands, callers push the name
// with a "title" only and the page says it comes later.
inline const QString courseDetail = QStringLiteral("courseDetail");
inline const QString coursePicker = QStringLiteral("coursePicker");
inline const QString courseLinks = QStringLiteral("courseLinks");
inline const QString courseActivity = QStringLiteral("courseActivity");
inline const QString userProfile = QStringLiteral("userProfile");
inline const QString teacherLookup = QStringLiteral("teacherLookup");
inline const QString moodleGrades = QStringLiteral("moodleGrades");
inline const QString assignmentDetail = QStringLiteral("assignmentDetail");
inline const QString privateFiles = QStringLiteral("privateFiles");
inline const QString quizDetail = QStringLiteral("quizDetail");
inline const QString quizAttempt = QStringLiteral("quizAttempt");
inline const QString quizSummary = QStringLiteral("quizSummary");
inline const QString quizReview = QStringLiteral("quizReview");
inline const QString forumDiscussions = QStringLiteral("forumDiscussions");
inline const QString forumPosts = QStringLiteral("forumPosts");
inline const QString feedback = QStringLiteral("feedback");
inline const QString choice = QStringLiteral("choice");
inline const QString savedCourseLearningState = QStringLiteral("savedCourseLearningState");

// The teacher side's pages. The workspace and the reminder's timetable keep the names the
// notification host and the workspace look for; the others are this build's own. Each
// opens through its controller's open() once it lands (the offline screen has:
// TeacherOfflineController::open); until then callers push the name with a "title".
inline const QString teacherWorkspace = QStringLiteral("/teacher/workspace");
inline const QString teacherNotificationTimetable = QStringLiteral("/teacher/notification/timetable");
inline const QString teacherOffline = QStringLiteral("teacherOffline");
inline const QString teacherStorage = QStringLiteral("teacherStorage");
inline const QString teacherAttendanceSession = QStringLiteral("teacherAttendanceSession");
inline const QString teacherAttendanceCode = QStringLiteral("teacherAttendanceCode");
inline const QString teacherAttendanceAudit = QStringLiteral("teacherAttendanceAudit");
inline const QString teacherAttendanceReport = QStringLiteral("teacherAttendanceReport");
inline const QString teacherCourse = QStringLiteral("teacherCourse");
inline const QString teacherMoodleConnection = QStringLiteral("teacherMoodleConnection");
inline const QString teacherDiagnostics = QStringLiteral("teacherDiagnostics");
inline const QString teacherDiagnosticReport = QStringLiteral("teacherDiagnosticReport");
inline const QString teacherGradeEditor = QStringLiteral("teacherGradeEditor");
inline const QString teacherGradingDefinition = QStringLiteral("teacherGradingDefinition");
inline const QString teacherQuiz = QStringLiteral("teacherQuiz");
inline const QString teacherReviewQueue = QStringLiteral("teacherReviewQueue");
inline const QString teacherSubmissions = QStringLiteral("teacherSubmissions");
inline const QString teacherSubmission = QStringLiteral("teacherSubmission");
inline const QString teacherCommunication = QStringLiteral("teacherCommunication");
inline const QString teacherMessageEditor = QStringLiteral("teacherMessageEditor");
inline const QString teacherForum = QStringLiteral("teacherForum");
inline const QString teacherDiscussion = QStringLiteral("teacherDiscussion");
inline const QString teacherMaterials = QStringLiteral("teacherMaterials");
inline const QString teacherMaterialReader = QStringLiteral("teacherMaterialReader");
inline const QString teacherCourseHtml = QStringLiteral("teacherCourseHtml");
} // namespace routes

// The pages that say they come later, with the title each shows unless the push gives
// one: every route of this build that has no page of its own yet (none at present).
struct ComingLaterRoute {
    QString name;
    QString title;
};
const std::vector<ComingLaterRoute> &comingLaterRoutes();

// Registers the pages of the routes that exist in this build.
void registerAppRoutes(Navigator &navigator);

} // namespace kelmor
