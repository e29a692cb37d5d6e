#pragma once

#include "core/async/deferred.h"
#include "core/auth/session_scope.h"
#include "core/auth/student_session_route.h"
#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "features/elearning/assignments/assignment_file_editor.h"
#include "features/elearning/grades/moodle_grade_item.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

class AppLifecycle;
class AssignmentFileChanges;
class ElearningApiClient;
class FileOpener;
class HttpClient;
class MoodleFileDownloads;
class OpenFilesDialog;
class Scheduler;
class SnackBars;
class UrlLauncher;

// The kept grade items of a course, where the page finds the assignment's grade: the grades'
// room reads them (GradesApi::getCachedGradeItems), and the composition hands the read in
// (installSectionLinks); by default there are none.
struct AssignmentKeptGrades {
    std::function<QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>>(ElearningApiClient &client,
                                                                                   qint64 courseId)>
        read;
};
extern const state::Provider<AssignmentKeptGrades> assignmentKeptGradesProvider;

// The pure rules of the assignment screen, kept apart so they read the same from the
// controller and from tests.
namespace assignment_detail {

// The first number of a grade as the site displays it ("8,50 / 10.00" → 8.5), markup and
// non-breaking spaces ignored; nothing without one.
std::optional<double> assignGradeFromDisplay(const std::optional<QString> &text);
// A whole value as an integer (85), any other with one decimal and a point (85.5).
QString formatGrade(double value);
// The Russian message of a load failure, from the failure's text form.
QString humanizeError(const QString &failureText);
// The assignment's edit page on the site: the course module is `cmid` when above 0, else
// the assignment's "cmid"; nothing without one.
std::optional<QUrl> editorUrl(const QUrl &site, qint64 cmid, const Json &assignment);
// The icon of a listed file from its MIME type: "pdf", "article" (a text document),
// "table", "slides", "image", "archive", else "file".
QString fileIcon(const QString &mimeType);
// One file row of a Moodle file record: {name ("file" without one), detail
// ("<EXT>  •  <size>"), icon, url}.
QVariantMap fileRow(const Json &file);
// "5 мар 2026, 09:05" in local time.
QString dateText(qint64 unixSeconds);
// Markup removed, "&nbsp;" as a blank, trimmed: the short texts of the site (statement,
// comments) that are never shown as HTML.
QString strippedText(const QString &html);

// A text with the palette role of its meaning ("red", "amber", "green", "blue", "muted").
struct ToneText {
    QString text;
    QString tone;
    QString icon;
    bool operator==(const ToneText &) const = default;
};
// The status card's line for a submission-status reply (an empty object for none).
ToneText statusCard(const Json &status);
// The deadline badge for a due moment, read at `now`.
ToneText deadlineBadge(qint64 dueSeconds, const DateTime &now);
// "Попытка 3 / 5" or "Попытка 3 (∞)", and the badge of the reopen method.
QString attemptsText(const Json &assignment, const Json &status);
QString reopenText(const Json &assignment);

// What the actions card offers.
enum class ActionsCase { none, saveDraft, saveAnswer, submitDraft, submitted };
struct ActionsInput {
    bool localChanges = false;
    bool canEdit = false;
    bool usesDrafts = false;
    QString answerStatus = QStringLiteral("new");
};
ActionsCase actionsCase(const ActionsInput &input);

// The assignment allows the online text: "configs" is a list holding the enabled
// "onlinetext" submission plugin whose "value" has the text form "1".
bool allowsOnlineText(const Json &assignment);
// File answers are enabled: the "file" plugin enabled the same way, or no configs at all.
bool allowsFiles(const Json &assignment);
// The online text stored in a status reply: the first editor field's text of the last
// "onlinetext" plugin that has editor fields.
std::optional<QString> storedOnlineText(const Json &status);

} // namespace assignment_detail

// The logic of AssignmentDetailScreen ("Задание"): one assignment with its status, grade,
// deadline, files, the online-text answer, feedback and attempts; saving a draft and
// submitting for grading. Bound to the session it was opened in.
class AssignmentDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The assignment's controller comes with the screen")
    Q_PROPERTY(kelmor::StudentSessionRoute *route READ route CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Everything the content shows, built anew on every read (the deadline from the
    // scheduler's clock at that moment).
    Q_PROPERTY(QVariantMap content READ content NOTIFY changed)
    // The answer field's text.
    Q_PROPERTY(QString onlineText READ onlineText NOTIFY onlineTextChanged)
    Q_PROPERTY(bool onlineTextEdited READ onlineTextEdited NOTIFY changed)
    // The files that download: listed name → fraction.
    Q_PROPERTY(QVariantMap downloads READ downloads NOTIFY downloadsChanged)
    // The open file editor sheet; null while none is open.
    Q_PROPERTY(kelmor::AssignmentFileEditor *fileEditor READ fileEditor NOTIFY fileEditorChanged)
    // The dialog that waits for the student: {title, text, buttons [{text, answer}]} with
    // the answers "yes", "no" and "none"; empty while none waits.
    Q_PROPERTY(QVariantMap question READ question NOTIFY questionChanged)
public:
    struct Dependencies {
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<ElearningApiClient> client;
        std::shared_ptr<SnackBars> snackBars;
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<AppLifecycle> lifecycle;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<FileOpener> fileOpener;
        std::shared_ptr<OpenFilesDialog> filesDialog;
        std::shared_ptr<UrlLauncher> urlLauncher;
        // The course's kept grade items (AssignmentKeptGrades).
        std::function<QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>>(ElearningApiClient &client,
                                                                                       qint64 courseId)>
            keptGrades;

        static Dependencies read(state::ProviderContainer &container);
    };
    struct Target {
        qint64 assignmentId = 0;
        QString title;
        qint64 courseId = 0;
        qint64 cmid = 0; // 0 when the opener does not know it
    };

    AssignmentDetailController(Dependencies dependencies, Target target, std::optional<SessionSnapshot> session,
                               QObject *parent = nullptr);
    ~AssignmentDetailController() override;

    // Pushes the assignment's screen for the current session.
    static bool open(state::ProviderContainer &container, qint64 assignmentId, const QString &title, qint64 courseId,
                     qint64 cmid);

    StudentSessionRoute *route() const { return m_route; }
    QString title() const { return m_target.title; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error.value_or(QString()); }
    bool busy() const { return m_busy; }
    QVariantMap content() const;
    QString onlineText() const { return m_fieldText; }
    bool onlineTextEdited() const { return m_onlineTextEdited; }

    const std::optional<Json> &assignment() const { return m_assignment; }
    const std::optional<Json> &status() const { return m_status; }
    const QList<Json> &comments() const { return m_comments; }
    std::optional<double> gradeRaw() const { return m_gradeRaw; }
    const std::optional<QString> &storedOnlineHtml() const { return m_onlineTextHtml; }
    bool webEditorOpened() const { return m_webEditorOpened; }

    bool usesSubmissionDrafts() const;
    bool requiresSubmissionStatement() const;
    bool allowsOnlineText() const;
    std::optional<QUrl> editorUrl() const;
    bool canOpenEditor() const;
    assignment_detail::ActionsCase actionsCase() const;

    // The field's text changed (the user typed).
    Q_INVOKABLE void editOnlineText(const QString &text);
    // "Повторить": the load without a known status.
    Q_INVOKABLE void reload();
    // The submission's question: {title, text}.
    Q_INVOKABLE QVariantMap submissionQuestion() const;
    // The student confirmed the question: saves what is local and submits.
    Q_INVOKABLE void submitConfirmed();
    // "Сохранить черновик".
    Q_INVOKABLE void saveDraft();
    // "Проверить изменения в ЭОС": the reload after an edit on the website.
    Q_INVOKABLE void refreshAfterWebEdit();

    // The hand-over to the website marks the screen (the answer files' side sets it).
    void markWebEditorOpened(bool opened);

    // --- Files (assignment_detail_files.cpp) ---
    QVariantMap downloads() const;
    AssignmentFileEditor *fileEditor() const { return m_fileEditor; }
    QVariantMap question() const { return m_question; }
    const QVariantList &preparedFiles() const { return m_preparedFiles; }
    std::optional<qint64> preparedDraftItemId() const { return m_preparedDraftItemId; }
    bool replaceFiles() const { return m_replaceFiles; }
    bool appendsToSavedFiles() const { return m_preparedAppend != nullptr; }

    // The file sheet's "Открыть" (saveCopy false) and "Скачать" (true).
    Q_INVOKABLE void openFile(const QString &name, const QString &url, bool saveCopy);
    // "Изменить" / "Добавить" of the answer section: straight to picking without any file,
    // else the file editor and its chosen action.
    Q_INVOKABLE void editFiles();
    // Picks files and uploads them, with the prepared ones unless `replace`, into one new
    // draft; they wait there as prepared files.
    Q_INVOKABLE void pickAndUploadFiles(bool replace = false);
    // Hands the answer over to its edit page on the website.
    Q_INVOKABLE void openWebEditor();
    // The waiting dialog's answer: "yes", "no", or anything else for none.
    Q_INVOKABLE void answerQuestion(const QVariant &answer);

    // The whole runs, for tests that wait for their ends.
    QCoro::Task<> editFilesRun();
    QCoro::Task<> pickAndUploadRun(bool replace);

Q_SIGNALS:
    void changed();
    void onlineTextChanged();
    void downloadsChanged();
    void fileEditorChanged();
    void questionChanged();

private:
    static QCoro::Task<> load(QPointer<AssignmentDetailController> self, std::optional<Json> knownStatus);
    static QCoro::Task<> submit(QPointer<AssignmentDetailController> self);
    static QCoro::Task<> saveDraftTask(QPointer<AssignmentDetailController> self);
    // Saves the local answer: nothing for a plain save, the status reply of an append.
    // Fails with the save's failure text ("Exception: …" for the screen's own checks).
    static QCoro::Task<std::optional<Json>> savePreparedAnswer(QPointer<AssignmentDetailController> self);

    void startLoad(std::optional<Json> knownStatus);
    void setBusy(bool busy);
    void clearPreparedFiles();
    std::optional<QString> onlineTextHtmlForSave() const;
    QString answerStatus() const;
    bool currentSession() const;
    void lifecycleChanged();

    static QCoro::Task<> saveFileEdits(QPointer<AssignmentDetailController> self, Json status, QList<Json> removed,
                                       std::optional<QString> text);
    // Shows `question` and waits for its answer (nothing when dismissed or the screen went).
    async::Deferred<std::optional<bool>> ask(QVariantMap question);
    void showSubmissionError(const QString &message);

    Dependencies m_deps;
    Target m_target;
    StudentSessionRoute *m_route;

    bool m_loading = true;
    std::optional<QString> m_error;
    std::optional<Json> m_assignment;
    std::optional<Json> m_status;
    QList<Json> m_comments;
    std::optional<double> m_gradeRaw;
    bool m_busy = false;

    // The answer's files picked and uploaded into a draft area, not yet saved into the
    // answer. The file side of the screen fills them; the save and the actions card read
    // them.
    std::optional<qint64> m_preparedDraftItemId;
    QVariantList m_preparedFiles;
    std::shared_ptr<AssignmentFileChanges> m_preparedAppend;
    std::optional<Json> m_preparedAppendStatus;
    bool m_replaceFiles = false;

    QString m_fieldText;
    std::optional<QString> m_onlineTextHtml;
    bool m_onlineTextEdited = false;
    bool m_syncingOnlineText = false;
    bool m_webEditorOpened = false;

    MoodleFileDownloads *m_downloads = nullptr;
    AssignmentFileEditor *m_fileEditor = nullptr;
    QVariantMap m_question;
    std::optional<async::Deferred<std::optional<bool>>> m_questionAnswer;
};

} // namespace kelmor
