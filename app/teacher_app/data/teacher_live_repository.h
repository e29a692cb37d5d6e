#pragma once

// The network implementation of the teacher repository: one teacher's sign-in to the
// university API and to the Moodle site, and every network read of the teacher side.
//
// It owns its HTTP client and its tokens; the student side's clients are not used. Tokens
// live only in memory and in the session map handed to the session listener (which the
// offline repository keeps in the vault's secure storage). Three counters keep
// interleaved work apart: the sign-in epoch and the Moodle attempt end an older
// connection attempt at its next check, and the Moodle epoch makes a stored-token call
// started under an older Moodle session fail after its wait.

#include "core/async/shared_task.h"
#include "core/config/service_endpoints.h"
#include "core/network/form_encoding.h"
#include "core/network/http_client.h"
#include "core/network/moodle_capabilities.h"
#include "teacher_app/data/teacher_course_file.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_urls.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kelmor {
class Scheduler;
}

namespace kelmor::teacher {

// The codes of a Moodle connection problem, each with its user text (moodleNotice).
namespace moodle_issue {
inline const QString browserRequired = QStringLiteral("browser_required");
inline const QString network = QStringLiteral("network");
inline const QString timeout = QStringLiteral("timeout");
inline const QString credentials = QStringLiteral("credentials");
inline const QString serviceUnavailable = QStringLiteral("service_unavailable");
inline const QString contract = QStringLiteral("contract");
inline const QString expired = QStringLiteral("expired");

// The seven codes above.
const QStringList &all();
// The user text of a code; nothing for a code outside the seven.
std::optional<QString> text(const QString &code);
} // namespace moodle_issue

// The text with every token-like query parameter's value and the token itself masked: what
// is kept of a failed download never holds the token.
QString withoutMoodleToken(QString text, const QString &token);
TeacherFailure withoutMoodleToken(const TeacherFailure &failure, const QString &token);

class LiveTeacherRepository final : public TeacherRepository {
public:
    struct Dependencies {
        std::shared_ptr<Scheduler> scheduler; // measures the request limits
        ServiceEndpoints endpoints;           // the university API and the Moodle site
    };

    // Told about every change of the sign-in (refresh, expiry, Moodle token adopted or
    // dropped) with a fresh session map; its failure passes on to the operation that
    // changed the session.
    using SessionListener = std::function<QCoro::Task<TeacherResult<std::monostate>>(Json session)>;

    explicit LiveTeacherRepository(Dependencies dependencies);
    ~LiveTeacherRepository() override;
    LiveTeacherRepository(const LiveTeacherRepository &) = delete;
    LiveTeacherRepository &operator=(const LiveTeacherRepository &) = delete;

    // A repository restored from a session map; nothing is sent. A value of the wrong
    // type fails with a type error.
    static TeacherResult<std::unique_ptr<LiveTeacherRepository>> fromSession(Dependencies dependencies,
                                                                            const Json &session);

    // --- University session ---
    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString login, QString password) override;
    // Not closed and an access token is held (the expiry flag is not considered).
    bool hasUniversitySession() const;
    // {"access", "refresh", "moodle", "moodleid", "name", "expired", "moodleIssue",
    // "functions"}, built anew on each call.
    Json sessionSnapshot() const;
    void setSessionListener(SessionListener listener) { m_listener = std::move(listener); }
    const SessionListener &sessionListener() const { return m_listener; }
    bool expired() const { return m_expired; }
    QString displayName() const override { return m_name; }
    bool isDemo() const override { return false; }
    void dispose() override;
    bool isClosed() const { return m_closed; }

    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64 personId, QDate weekStart) override;
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64 personId, int studyYear) override;

    // --- Moodle connection and transport ---
    bool moodleConnected() const override;
    std::optional<QString> moodleNotice() const override;
    const std::optional<QString> &moodleIssue() const { return m_moodleIssue; }
    std::optional<qint64> moodleUserId() const override { return m_moodleUserId; }
    bool moodleCapabilitiesKnown() const { return m_capabilitiesKnown; }
    bool moodleVerifiedThisSession() const { return m_moodleVerified; }
    // A token is held and the site offers the function.
    bool supports(const QString &function) const override;
    // The site offered the function at the last connection (or in the stored session),
    // with or without a token.
    bool storedMoodleSupports(const QString &function) const;
    AttendanceApi &attendance() override;

    // A web-service token for the login and password; nothing in the repository changes.
    QCoro::Task<TeacherResult<QString>> requestMoodlePasswordToken(QString login, QString password);
    // Verifies the token against the site information and adopts it.
    QCoro::Task<TeacherResult<std::monostate>> connectMoodleToken(QString token,
                                                                  std::optional<qint64> expectedUserId = std::nullopt);
    // The one transport of every Moodle read and write: needs the stored token and the
    // function among the site's capabilities. A JSON list answer comes as {"data": list}.
    QCoro::Task<TeacherResult<Json>> callMoodle(QString function, FormFields params);

    // --- Moodle reads and writes ---
    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override;
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64 courseId, qint64 groupId = 0) override;
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignmentId) override;
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64> courseIds,
                                                                                 DateTime from, DateTime until) override;
    QCoro::Task<TeacherResult<Json>> moodleRead(QString function, MoodleParams params) override;
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString function, MoodleParams params) override;
    QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget target,
                                                                   bool requireFresh = false) override;
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand command) override;
    // How the assignment is graded, read by a TeacherGradingDefinitionLoader over this
    // repository's supports and callMoodle; "Репозиторий закрыт." once disposed.
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> gradingDefinition(TeachingAssignment assignment) override;

    // --- Material download ---
    // One Moodle file (a course material or a submission's file) into `target`, replacing
    // what it held: only https files of the Moodle site under "/webservice/pluginfile.php/"
    // or "/pluginfile.php/" without token-like parameters; fetched under "/webservice" with
    // the token added to the request alone; no redirect followed; the head within 15 s and
    // no silence of 120 s in the body; at most 100 MiB, or 2 MiB for a Moodle document,
    // which is checked to be a page and stored sanitised. A Moodle session that changes,
    // or a repository closed, during the download fails it. On failure the target may hold
    // a part; removing it is the caller's task.
    QCoro::Task<TeacherResult<std::monostate>> downloadMaterial(TeacherCourseFile file, QString target);

    // The user text of a connection issue code ("credentials" …).
    static std::optional<QString> issueText(const QString &code) { return moodle_issue::text(code); }

private:
    using Done = TeacherResult<std::monostate>;

    // One exchange with a server: the cancel token dispose() cancels, the answer decoded
    // as JSON (status, time limit, UTF-8 and JSON checked).
    // headThenBody: the head within the limit, then the same limit again for the body.
    QCoro::Task<TeacherResult<Json>> decode(HttpRequest request, bool headThenBody = false);
    QCoro::Task<TeacherResult<Json>> get(QString path);
    QCoro::Task<TeacherResult<Json>> sendGet(QString path);
    QCoro::Task<Done> refreshAccess();
    // refreshAccess kept in m_refreshing until it has finished.
    QCoro::Task<Done> refreshShared();
    static TeacherResult<TeacherLesson> examLesson(const Json &exam);
    QCoro::Task<Done> sessionChanged();
    QUrl ardentaUrl(const QString &path) const;
    QUrl moodleUrl(const QString &path) const;
    // The request address of a material download, with the token; nothing when the file's
    // address may not be fetched this way.
    std::optional<QUrl> materialRequestUrl(const QString &fileurl) const;

    TeacherResult<std::monostate> checkMoodleConnection(qint64 attempt, qint64 loginEpoch) const;
    QCoro::Task<Done> connectAtSignIn(QString login, QString password, qint64 attempt, qint64 loginEpoch);
    QCoro::Task<TeacherResult<Json>> loadPublicMoodleConfig();
    QCoro::Task<Done> connectToken(QString token, qint64 attempt, qint64 loginEpoch,
                                   std::optional<qint64> expectedUserId);
    QCoro::Task<TeacherResult<Json>> moodleRequest(QString function, FormFields params,
                                                   std::optional<QString> candidateToken);
    // callMoodle for a function of `listed` (refused with an argument error otherwise).
    QCoro::Task<TeacherResult<Json>> callListed(QString function, MoodleParams params, const QStringList &listed,
                                                QString refusal);

    Dependencies m_deps;
    TeacherMoodleSite m_site;
    std::unique_ptr<HttpClient> m_client;
    // The cancel tokens of the requests under way.
    std::map<quint64, HttpCancelToken> m_inFlight;
    quint64 m_nextRequest = 0;

    bool m_closed = false;
    std::optional<QString> m_access;
    std::optional<QString> m_refresh;
    bool m_expired = false;
    SessionListener m_listener;
    std::optional<async::SharedTask<Done>> m_refreshing;
    QString m_name = QStringLiteral("Преподаватель");
    std::optional<QString> m_moodleIssue;
    qint64 m_loginEpoch = 0;
    qint64 m_moodleAttempt = 0;
    qint64 m_moodleEpoch = 0;
    std::optional<QString> m_moodleToken;
    std::optional<qint64> m_moodleUserId;
    MoodleCapabilities m_capabilities;
    bool m_capabilitiesKnown = false;
    bool m_moodleVerified = false;
    std::unique_ptr<AttendanceApi> m_attendance;
};

} // namespace kelmor::teacher
