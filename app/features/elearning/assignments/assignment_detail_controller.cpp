/*
 * Drives the screen of one assignment: it loads the data, tracks unsaved changes, saves or submits
 * the answer and turns the state into a map for display. The functions in assignment_detail are
 * pure rules over the JSON records, and content() combines them with the controller's fields.
 * Loads and saves are coroutines holding a QPointer, so after each wait they must test it before
 * touching the object. Writes set the busy flag, save local changes first and finish by starting a
 * load, often with the status reply already in hand. A load overwrites the text field and drops
 * the edited mark.
 */
#include "features/elearning/assignments/assignment_detail_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/html/html.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/assignments/assignment_api.h"
#include "features/elearning/assignments/assignment_file_changes.h"
#include "features/elearning/assignments/assignment_file_editor.h"
#include "features/elearning/assignments/assignment_file_policy.h"
#include "features/elearning/assignments/assignment_submission_content.h"
#include "features/elearning/client/activity_replies.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_values.h"
#include "features/offline_courses/moodle_file_downloads.h"
#include "core/platform/file_opener.h"
#include "core/platform/open_files_dialog.h"
#include "core/platform/url_launcher.h"
#include "core/network/http_client.h"
#include "core/utils/file_paths.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <cmath>
#include <stdexcept>

namespace kelmor {

namespace {

// Ends with a space because the reason is appended directly after it.
const QString kAssignSubmitFailed = QStringLiteral("Сервер не подтвердил статус «отправлено». ");
// Used when Moodle returned warnings but none of them has a message to show.
const QString kAssignNoSaveConfirmation = QStringLiteral("Moodle не подтвердил сохранение ответа");
// Removed from the text of a general exception before the student sees it.
const QString kAssignException = QStringLiteral("Exception: ");

// The pattern is compiled once and shared. It matches from "<" to the next ">", so "a<b>c" becomes
// "ac", while a lone "<" as in "2 < 3" is left alone.
const QRegularExpression &markupTags()
{
    static const QRegularExpression pattern(QStringLiteral("<[^>]*>"));
    return pattern;
}

// The fallback replaces a missing value or one of another kind, but not an empty string, which is
// returned as it is.
QString stringOf(const Json &value, const QString &fallback = {})
{
    return value.is_string() ? json::toQString(value.get<std::string>()) : fallback;
}

// "lastattempt" → "teamsubmission", else "submission"; an empty object without one.
Json answerSubmission(const Json &status)
{
    // More lenient than AssignmentAnswer::submission(): a member of a wrong kind is passed over
    // instead of failing. The result is a copy, so callers that take references into it must keep
    // it in a named variable.
    const Json &attempt = activity_replies::member(status, "lastattempt");
    const Json &team = activity_replies::member(attempt, "teamsubmission");
    if (team.is_object())
        return team;
    const Json &own = activity_replies::member(attempt, "submission");
    return own.is_object() ? own : Json::object();
}

// Accepts only the JSON boolean. The number 1 and the string "1" give false, and the kind is
// tested first because get<bool>() throws on them.
bool isJsonTrue(const Json &value)
{
    return value.is_boolean() && value.get<bool>();
}

// A "configs" entry of an enabled submission plugin.
bool submissionPluginEnabled(const Json &assignment, const char *plugin)
{
    const Json &configs = activity_replies::member(assignment, "configs");
    if (!configs.is_array())
        return false;
    // Four members of one entry must match together: the subtype, the plugin, the name "enabled"
    // and the value. The value is compared through its text form, so it need not be stored as a
    // string.
    for (const Json &config : configs) {
        if (stringOf(activity_replies::member(config, "subtype")) == u"assignsubmission" && stringOf(activity_replies::member(config, "plugin")) == QLatin1String(plugin)
            && stringOf(activity_replies::member(config, "name")) == u"enabled" && json::textForm(activity_replies::member(config, "value")) == u"1")
            return true;
    }
    return false;
}

// The file records of every file area of the plugins of `type`.
QList<Json> pluginFileRecords(const Json &plugins, const char *type)
{
    // Members of an unexpected kind are skipped, so a malformed area costs only its own files. It
    // serves both the submission's plugins and the feedback's.
    QList<Json> files;
    if (!plugins.is_array())
        return files;
    for (const Json &plugin : plugins) {
        if (stringOf(activity_replies::member(plugin, "type")) != QLatin1String(type))
            continue;
        const Json &areas = activity_replies::member(plugin, "fileareas");
        if (!areas.is_array())
            continue;
        for (const Json &area : areas) {
            const Json &list = activity_replies::member(area, "files");
            if (!list.is_array())
                continue;
            for (const Json &file : list)
                if (file.is_object())
                    files.append(file);
        }
    }
    return files;
}

QVariantList assignmentFileRows(const QList<Json> &files)
{
    QVariantList rows;
    for (const Json &file : files)
        rows.append(assignment_detail::fileRow(file));
    return rows;
}

// The three keys are what the display reads for a status card or a deadline badge. content() adds
// a "date" to the latter.
QVariantMap toneVariant(const assignment_detail::ToneText &value)
{
    return {{QStringLiteral("text"), value.text}, {QStringLiteral("tone"), value.tone}, {QStringLiteral("icon"), value.icon}};
}

// The failure as the screen reports it: its user text.
struct AssignmentSaveFailure : std::runtime_error {
    // For failures of the call itself. what() is a fixed text in both constructors, so handlers
    // must catch this type and read textForm to show the reason.
    explicit AssignmentSaveFailure(const MoodleFailure &failure)
        : std::runtime_error("save failed")
        , api(failure.isApiFailure())
        , textForm(failure.userText())
    {}
    // For warnings and unconfirmed results, whose text comes from the reply or from this
    // controller.
    explicit AssignmentSaveFailure(const QString &message)
        : std::runtime_error("save failed")
        , api(false)
        , textForm(message)
    {}
    // Tells saveDraftTask() whether the text can stand alone or needs the "Ошибка сохранения: "
    // prefix.
    bool api;
    QString textForm;
};

// Carries the failure's full text to the end of load(), where humanizeError() searches it for
// known words. what() holds only a fixed phrase and would match none of them.
struct AssignmentLoadFailure : std::runtime_error {
    explicit AssignmentLoadFailure(QString text)
        : std::runtime_error("load failed")
        , textForm(std::move(text))
    {}
    QString textForm;
};

} // namespace

// --- The pure rules ------------------------------------------------------------------------

namespace assignment_detail {

std::optional<double> assignGradeFromDisplay(const std::optional<QString> &display)
{
    if (!display)
        return std::nullopt;
    QString cleaned = *display;
    // Tags become spaces here, not nothing, so digits from neighbouring elements do not run
    // together: "<b>8</b><i>5</i>" reads as 8, not 85.
    cleaned.replace(markupTags(), QStringLiteral(" "));
    cleaned.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    cleaned.replace(QChar(0x00A0), u' ');
    cleaned = cleaned.trimmed();
    // The number must open the cleaned text. "<b>85,50</b>&nbsp;/&nbsp;100,00" is cleaned to
    // "85,50 / 100,00" with extra spaces, the match takes "85,50", and the result is 85.5. A text
    // such as "-" has no digits and gives nothing.
    static const QRegularExpression number(QStringLiteral("^-?\\d+(?:[.,]\\d+)?"));
    const QRegularExpressionMatch match = number.match(cleaned);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = match.captured(0).replace(u',', u'.').toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString formatGrade(double value)
{
    // Whole grades lose their decimals: 85.0 gives "85" and 66.67 gives "66.7". The upper limit
    // keeps the cast to qint64 in range, and values that are not finite go to the general form
    // below.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    return QString::number(value, 'f', 1);
}

QString humanizeError(const QString &failureText)
{
    // The search ignores case and the first group that matches wins, so a text with both
    // "connection" and "timeout" is reported as a missing connection.
    const QString lower = failureText.toLower();
    if (lower.contains(u"socketexception") || lower.contains(u"connection") || lower.contains(u"network"))
        return QStringLiteral("Нет подключения к интернету.");
    if (lower.contains(u"timeout"))
        return QStringLiteral("Сервер не отвечает.");
    if (lower.contains(u"invalidtoken"))
        return QStringLiteral("Сессия истекла.");
    // Also the message for a stale session, since "StaleSessionException" contains none of the
    // words above.
    return QStringLiteral("Не удалось загрузить задание.");
}

std::optional<QUrl> editorUrl(const QUrl &site, qint64 cmid, const Json &assignment)
{
    // The caller's module id wins when it is positive. Otherwise the assignment record's "cmid" is
    // used, and 0 stands for neither.
    const qint64 module = cmid > 0 ? cmid : moodle_values::parsedInteger(activity_replies::member(assignment, "cmid")).value_or(0);
    if (module <= 0 || !site.isValid() || site.host().isEmpty())
        return std::nullopt;
    QUrl url(site);
    // The scheme is set to https whatever the site address says.
    url.setScheme(QStringLiteral("https"));
    QString path = url.path();
    // Removes trailing slashes so that joining adds exactly one: "/moodle/" gives
    // "/moodle/mod/assign/view.php", and the root "/" gives "/mod/assign/view.php".
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/mod/assign/view.php"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(module));
    query.addQueryItem(QStringLiteral("action"), QStringLiteral("editsubmission"));
    // Replaces a query the site address may have had. The fragment is cleared below for the same
    // reason, so only the path prefix carries over.
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

QString fileIcon(const QString &mimeType)
{
    const QString mime = mimeType.toLower();
    const auto has = [&mime](const char *part) { return mime.contains(QLatin1String(part)); };
    if (has("pdf"))
        return QStringLiteral("pdf");
    if (has("word") || has("document"))
        return QStringLiteral("article");
    if (has("excel") || has("spreadsheet"))
        return QStringLiteral("table");
    if (has("presentation") || has("powerpoint"))
        return QStringLiteral("slides");
    if (has("image"))
        return QStringLiteral("image");
    if (has("zip") || has("archive"))
        return QStringLiteral("archive");
    // An empty type or one that matched none of the words ends here.
    return QStringLiteral("file");
}

QVariantMap fileRow(const Json &file)
{
    const QString name = stringOf(activity_replies::member(file, "filename"), QStringLiteral("file"));
    const qint64 size = json::truncatedInteger(activity_replies::member(file, "filesize")).value_or(0);
    const qsizetype dot = name.lastIndexOf(u'.');
    // The test for a missing dot is needed because lastIndexOf() returns -1, and mid(0) would then
    // present the whole name as the extension. "archive.tar.gz" gives "GZ".
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toUpper();
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("detail"), QString(extension + QStringLiteral("  •  ") + fileSizeText(size))},
        {QStringLiteral("icon"), fileIcon(stringOf(activity_replies::member(file, "mimetype")))},
        {QStringLiteral("url"), stringOf(activity_replies::member(file, "fileurl"))},
    };
}

QString dateText(qint64 unixSeconds)
{
    static const QStringList months = {
        QStringLiteral("янв"), QStringLiteral("фев"), QStringLiteral("мар"), QStringLiteral("апр"),
        QStringLiteral("мая"), QStringLiteral("июн"), QStringLiteral("июл"), QStringLiteral("авг"),
        QStringLiteral("сен"), QStringLiteral("окт"), QStringLiteral("ноя"), QStringLiteral("дек"),
    };
    // The input is in seconds and the conversion wants milliseconds. The result is in the device's
    // local time, for example "5 мар 2024, 09:05".
    const DateTime local = DateTime::fromMillisecondsSinceEpoch(unixSeconds * 1000).toLocal();
    return QStringLiteral("%1 %2 %3, %4:%5")
        .arg(local.day())
        .arg(months.at(local.month() - 1))
        .arg(local.year())
        .arg(local.hour(), 2, 10, QChar(u'0'))
        .arg(local.minute(), 2, 10, QChar(u'0'));
}

QString strippedText(const QString &html)
{
    QString plain = html;
    // Tags are removed without a space. Markup alone comes out empty: "<p>&nbsp;</p>" becomes a
    // space and is trimmed to "", which content() uses to leave out blank comments.
    plain.replace(markupTags(), QString());
    plain.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    return plain.trimmed();
}

ToneText statusCard(const Json &status)
{
    const Json &attempt = activity_replies::member(status, "lastattempt");
    const Json submission = answerSubmission(status);
    // The order is the priority: a lock hides a grade, and a grade hides the submission's own
    // state. A locked attempt that is also submitted shows only the lock.
    if (isJsonTrue(activity_replies::member(attempt, "locked")))
        return {QStringLiteral("Заблокировано"), QStringLiteral("red"), QStringLiteral("lock")};
    if (stringOf(activity_replies::member(attempt, "gradingstatus"), QStringLiteral("notgraded")) == u"graded")
        return {QStringLiteral("Оценено"), QStringLiteral("green"), QStringLiteral("check")};
    const QString state = stringOf(activity_replies::member(submission, "status"), QStringLiteral("new"));
    if (state == u"submitted")
        return {QStringLiteral("На проверке"), QStringLiteral("amber"), QStringLiteral("clock")};
    if (state == u"draft")
        return {QStringLiteral("Черновик"), QStringLiteral("blue"), QStringLiteral("draft")};
    // Covers "new", "reopened", a missing status and words not tested above.
    return {QStringLiteral("Не сдано"), QStringLiteral("muted"), QStringLiteral("circle")};
}

ToneText deadlineBadge(qint64 dueSeconds, const DateTime &now)
{
    // Zero is not yet overdue: at the exact deadline the badge still shows "Ещё 0 мин.", and one
    // millisecond later it turns to overdue.
    const qint64 remainingMs = dueSeconds * 1000 - now.millisecondsSinceEpoch();
    if (remainingMs < 0)
        return {QStringLiteral("Просрочено"), QStringLiteral("red"), QStringLiteral("warning")};
    // Each total is truncated from the same remainder. With 93780000 ms left there are 1563
    // minutes, 26 hours and 1 day, so hours = 26 % 24 = 2, minutes = 1563 % 60 = 3, and the badge
    // reads "Ещё 1 дн. 2 ч.".
    const qint64 minutesTotal = remainingMs / 60000;
    const qint64 hoursTotal = remainingMs / 3600000;
    const qint64 days = remainingMs / 86400000;
    const qint64 hours = hoursTotal % 24;
    const qint64 minutes = minutesTotal % 60;
    if (hoursTotal < 1)
        return {QStringLiteral("Ещё %1 мин.").arg(minutes), QStringLiteral("red"), QStringLiteral("clock")};
    if (days < 1)
        return {QStringLiteral("Ещё %1 ч. %2 мин.").arg(hours).arg(minutes), QStringLiteral("red"), QStringLiteral("clock")};
    // `days` is truncated, so this branch runs up to 7 days and 23 hours. From 8 full days on, the
    // hours are dropped and the tone is green.
    if (days <= 7)
        return {QStringLiteral("Ещё %1 дн. %2 ч.").arg(days).arg(hours), QStringLiteral("amber"), QStringLiteral("clock")};
    return {QStringLiteral("Ещё %1 дн.").arg(days), QStringLiteral("green"), QStringLiteral("clock")};
}

QString attemptsText(const Json &assignment, const Json &status)
{
    // Attempts count from 0 in the reply, so 0 is shown as attempt 1. A missing number is shown as
    // 1 too.
    const qint64 number = json::truncatedInteger(activity_replies::member(answerSubmission(status), "attemptnumber")).value_or(0) + 1;
    const std::optional<qint64> max = json::truncatedInteger(activity_replies::member(assignment, "maxattempts"));
    // A missing limit is treated like -1, meaning no limit.
    if (!max || *max == -1)
        return QStringLiteral("Попытка %1 (∞)").arg(number);
    return QStringLiteral("Попытка %1 / %2").arg(number).arg(*max);
}

QString reopenText(const Json &assignment)
{
    const QString method = stringOf(activity_replies::member(assignment, "attemptreopenmethod"), QStringLiteral("none"));
    if (method == u"untilpass")
        return QStringLiteral("Повтор до зачёта");
    if (method == u"manual")
        return QStringLiteral("Ручной повтор");
    // The result for "none", and also for a method not known here.
    return QStringLiteral("Без повтора");
}

ActionsCase actionsCase(const ActionsInput &input)
{
    // Unsaved changes come first, so a draft must be saved before its final submission is offered.
    // An edited answer that is already submitted yields saveAnswer when drafts are off.
    if (input.localChanges && input.canEdit)
        return input.usesDrafts ? ActionsCase::saveDraft : ActionsCase::saveAnswer;
    // Reached with local changes too when editing is not allowed. The stored status then decides.
    if (input.usesDrafts && input.answerStatus == u"draft")
        return ActionsCase::submitDraft;
    if (input.answerStatus == u"submitted")
        return ActionsCase::submitted;
    return ActionsCase::none;
}

bool allowsOnlineText(const Json &assignment)
{
    // Without a "configs" list this is false, whereas allowsFiles() defaults to true in that case.
    return submissionPluginEnabled(assignment, "onlinetext");
}

bool allowsFiles(const Json &assignment)
{
    const Json &configs = activity_replies::member(assignment, "configs");
    // A record that says nothing about its plugins is taken to accept files. Once there is at
    // least one entry, the file plugin must be enabled explicitly.
    if (configs.is_null() || (configs.is_array() && configs.empty()))
        return true;
    return submissionPluginEnabled(assignment, "file");
}

std::optional<QString> storedOnlineText(const Json &status)
{
    std::optional<QString> stored;
    // Kept in a named variable because `plugins` refers into it. Calling answerSubmission() inline
    // would leave that reference dangling.
    const Json submission = answerSubmission(status);
    const Json &plugins = activity_replies::member(submission, "plugins");
    if (!plugins.is_array())
        return stored;
    for (const Json &plugin : plugins) {
        if (stringOf(activity_replies::member(plugin, "type")) != u"onlinetext")
            continue;
        const Json &fields = activity_replies::member(plugin, "editorfields");
        if (!fields.is_array() || fields.empty())
            continue;
        // Only the first editor field is read, and a text that is not a string becomes "". With
        // several online-text plugins the last one that has fields decides.
        stored = stringOf(activity_replies::member(fields.front(), "text"));
    }
    return stored;
}

} // namespace assignment_detail

// --- The controller ------------------------------------------------------------------------

AssignmentDetailController::AssignmentDetailController(Dependencies dependencies, Target target,
                                                       std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_target(std::move(target))
    , m_route(new StudentSessionRoute(m_deps.scope, StudentSessionRoute::openedIn(*m_deps.scope, std::move(session)), this))
{
    // Needs the route created in the initializer list, because the downloads are bound to that
    // route's session.
    m_downloads = new MoodleFileDownloads({m_deps.scope, m_deps.client, m_deps.http, m_deps.snackBars, m_deps.fileOpener},
                                          QStringLiteral("assignment/%1").arg(m_target.assignmentId), m_route->routeSession(),
                                          this);
    connect(m_downloads, &MoodleFileDownloads::changed, this, &AssignmentDetailController::downloadsChanged);
    connect(m_route, &StudentSessionRoute::routeChanged, this, &AssignmentDetailController::changed);
    // The lifecycle is optional. Without it, returning to the application does not trigger a
    // refresh.
    if (m_deps.lifecycle)
        connect(m_deps.lifecycle.get(), &AppLifecycle::stateChanged, this, &AssignmentDetailController::lifecycleChanged);
    // The load begins within the constructor and runs up to its first wait, so its first changed()
    // is emitted before a caller can connect to it.
    startLoad(std::nullopt);
}

AssignmentDetailController::~AssignmentDetailController()
{
    // Must come before the waiting runs are woken. QPointers are cleared only in ~QObject, after
    // this body, so a run resumed below still sees a non-null self and has to rely on the route's
    // state.
    m_route->unmount();
    // Runs that wait for the student resume, see the screen gone and end.
    if (m_questionAnswer)
        m_questionAnswer->complete(std::optional<bool>());
    if (m_fileEditor)
        m_fileEditor->cancel();
}

namespace {

// The default reader of kept grades. It succeeds with no list, which load() treats as no cached
// grade, so the grade is then taken from the feedback.
QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> noKeptAssignmentGrades(ElearningApiClient &, qint64)
{
    co_return MoodleResult<std::optional<QList<MoodleGradeItem>>>::ok(std::nullopt);
}

} // namespace

const state::Provider<AssignmentKeptGrades> assignmentKeptGradesProvider{
    QStringLiteral("assignmentKeptGradesProvider"),
    [](state::ProviderContainer &) {
        return std::make_shared<AssignmentKeptGrades>(AssignmentKeptGrades{&noKeptAssignmentGrades});
    },
};

AssignmentDetailController::Dependencies AssignmentDetailController::Dependencies::read(state::ProviderContainer &container)
{
    Dependencies deps;
    deps.scope = container.read(sessionScopeProvider);
    deps.client = container.read(elearningApiClientProvider);
    deps.snackBars = container.read(snackBarsProvider);
    deps.scheduler = container.read(schedulerProvider);
    deps.lifecycle = container.read(appLifecycleProvider);
    deps.http = container.read(httpClientProvider);
    deps.fileOpener = container.read(fileOpenerProvider);
    deps.filesDialog = container.read(openFilesDialogProvider);
    deps.urlLauncher = container.read(urlLauncherProvider);
    // Copies the function out of the provided holder, so the dependencies do not keep the holder
    // itself.
    deps.keptGrades = container.read(assignmentKeptGradesProvider)->read;
    return deps;
}

bool AssignmentDetailController::open(state::ProviderContainer &container, qint64 assignmentId, const QString &title,
                                      qint64 courseId, qint64 cmid)
{
    // Creating the controller already starts its requests, before the route is pushed. No session
    // is given, so StudentSessionRoute::openedIn() settles which one the screen belongs to.
    auto *controller = new AssignmentDetailController(Dependencies::read(container), Target{assignmentId, title, courseId, cmid},
                                                      std::nullopt);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // The controller has no QObject parent and is not deleted here. It is handed over through
    // cppOwned() together with the route.
    const std::optional<Navigator::Route> route =
        container.read(navigatorProvider)->push(routes::assignmentDetail, properties, state::cppOwned(controller));
    return route.has_value();
}

// Asked again after each wait in a save or submit, since the session can change while a request is
// under way.
bool AssignmentDetailController::currentSession() const
{
    return m_route->routeIsCurrent();
}

bool AssignmentDetailController::usesSubmissionDrafts() const
{
    // False until a load has delivered the assignment record.
    return m_assignment && moodle_values::isOneOrTrue(activity_replies::member(*m_assignment, "submissiondrafts"));
}

bool AssignmentDetailController::requiresSubmissionStatement() const
{
    return m_assignment && moodle_values::isOneOrTrue(activity_replies::member(*m_assignment, "requiresubmissionstatement"));
}

bool AssignmentDetailController::allowsOnlineText() const
{
    // The qualified name is needed: inside the class the member function hides the free one.
    return m_assignment && assignment_detail::allowsOnlineText(*m_assignment);
}

std::optional<QUrl> AssignmentDetailController::editorUrl() const
{
    // Before the record is loaded only the target's own module id can yield an address.
    return assignment_detail::editorUrl(m_deps.client->site(), m_target.cmid, m_assignment.value_or(Json::object()));
}

bool AssignmentDetailController::canOpenEditor() const
{
    // Not offered with unsaved changes. Returning from the web editor triggers a load, and that
    // load would overwrite the edited text.
    return editorUrl().has_value() && !m_onlineTextEdited && !m_preparedDraftItemId;
}

QString AssignmentDetailController::answerStatus() const
{
    return stringOf(activity_replies::member(answerSubmission(m_status.value_or(Json::object())), "status"), QStringLiteral("new"));
}

assignment_detail::ActionsCase AssignmentDetailController::actionsCase() const
{
    // A named copy, because `attempt` refers into it.
    const Json status = m_status.value_or(Json::object());
    const Json &attempt = activity_replies::member(status, "lastattempt");
    // Local changes are an edited text or a prepared draft area. Either one is enough.
    return assignment_detail::actionsCase({m_onlineTextEdited || m_preparedDraftItemId.has_value(),
                                           isJsonTrue(activity_replies::member(attempt, "canedit")), usesSubmissionDrafts(), answerStatus()});
}

void AssignmentDetailController::setBusy(bool busy)
{
    // Emits only on a real change, so setting the same value again does not redraw the screen.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void AssignmentDetailController::clearPreparedFiles()
{
    // These five fields describe one prepared set and must be reset together. A leftover append
    // object, for instance, would send the next save down the append path. No signal is emitted;
    // the caller's next load or setBusy() reports the change.
    m_preparedDraftItemId.reset();
    m_preparedFiles.clear();
    m_preparedAppend.reset();
    m_preparedAppendStatus.reset();
    m_replaceFiles = false;
}

std::optional<QString> AssignmentDetailController::onlineTextHtmlForSave() const
{
    // An empty result means that the save sends no text, so the one on the site stays as it is.
    return assignmentOnlineTextForSave(m_onlineTextEdited, m_fieldText, allowsOnlineText(), m_onlineTextHtml);
}

void AssignmentDetailController::editOnlineText(const QString &value)
{
    // Ends the echo when the field reports back a value that was just set from here.
    if (value == m_fieldText)
        return;
    m_fieldText = value;
    Q_EMIT onlineTextChanged();
    // Text set by load() is not an edit of the student, which is what the syncing flag marks.
    // Later keystrokes do not emit changed() again, as the available actions already switched at
    // the first one.
    if (!m_syncingOnlineText && !m_onlineTextEdited) {
        m_onlineTextEdited = true;
        Q_EMIT changed();
    }
}

void AssignmentDetailController::markWebEditorOpened(bool opened)
{
    if (m_webEditorOpened == opened)
        return;
    m_webEditorOpened = opened;
    Q_EMIT changed();
}

void AssignmentDetailController::lifecycleChanged()
{
    // Without the flag, each return to the application would cause a reload.
    if (m_deps.lifecycle->isResumed() && m_webEditorOpened)
        refreshAfterWebEdit();
}

void AssignmentDetailController::refreshAfterWebEdit()
{
    // When one of these conditions holds, the flag stays set, so the next return to the
    // application tries again.
    if (!currentSession() || !canOpenEditor() || m_busy || m_loading)
        return;
    // Cleared before the load starts, so that a second resume does not start another one.
    markWebEditorOpened(false);
    startLoad(std::nullopt);
}

void AssignmentDetailController::reload()
{
    startLoad(std::nullopt);
}

// A given status saves the status request, and only the assignments, grades and comments are read.
// An empty one makes load() ask the server.
void AssignmentDetailController::startLoad(std::optional<Json> knownStatus)
{
    async::fireAndForget(load(this, std::move(knownStatus)), QStringLiteral("assignment"));
}

QCoro::Task<> AssignmentDetailController::load(QPointer<AssignmentDetailController> self, std::optional<Json> knownStatus)
{
    if (!self)
        co_return;
    // The previous content stays in place while loading. Only the error is cleared.
    self->m_loading = true;
    self->m_error.reset();
    Q_EMIT self->changed();
    // Copies of the dependencies and the target live in the coroutine frame, so the requests can
    // finish even if the screen is closed during a wait.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const auto keptGrades = self->m_deps.keptGrades;
    const Target target = self->m_target;
    try {
        // Both reads start before either is awaited.
        QCoro::Task<MoodleResult<QList<Json>>> assignmentsRead = client->getAssignments({target.courseId});
        std::optional<QCoro::Task<MoodleResult<Json>>> statusRead;
        if (!knownStatus)
            statusRead.emplace(client->getSubmissionStatus(target.assignmentId));
        const MoodleResult<QList<Json>> assignments = co_await std::move(assignmentsRead);
        std::optional<MoodleResult<Json>> statusReply;
        if (statusRead) {
            // Awaited into a local first and then stored. Being empty afterwards means that the
            // status was known from the start.
            MoodleResult<Json> read = co_await std::move(*statusRead);
            statusReply.emplace(std::move(read));
        }
        // The load reports a failure by its whole text form ("ApiFailure(<kind>): …").
        if (!assignments.isOk())
            throw AssignmentLoadFailure(assignments.error().toString());
        if (statusReply && !statusReply->isOk())
            throw AssignmentLoadFailure(statusReply->error().toString());
        // Dereferencing knownStatus is valid: without a reply no read was started, and a read is
        // left out only when the status was given.
        const Json status = statusReply ? statusReply->value() : *knownStatus;

        // An assignment missing from the list is not an error. The screen then works with an empty
        // record.
        std::optional<Json> assignment;
        const QList<Json> &list = assignments.value();
        for (const Json &record : list) {
            // An id that cannot be parsed is an empty optional and equals no assignment id.
            if (moodle_values::parsedInteger(activity_replies::member(record, "id")) == target.assignmentId) {
                assignment = record;
                break;
            }
        }

        std::optional<double> gradeRaw;
        // The inner block confines a failed grade read to the grade, so the rest of the load goes
        // on.
        try {
            QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> gradesRead =
                keptGrades(*client, target.courseId);
            const MoodleResult<std::optional<QList<MoodleGradeItem>>> grades = co_await std::move(gradesRead);
            if (grades.isOk() && grades.value()) {
                const QList<MoodleGradeItem> &items = *grades.value();
                const QString instance = QString::number(target.assignmentId);
                for (const MoodleGradeItem &item : items) {
                    // A grade item belongs to this assignment if it names either its instance or
                    // its course module. The first match ends the search.
                    if (item.itemmodule == u"assign" && (item.iteminstance == instance || item.cmid == target.cmid)) {
                        gradeRaw = item.graderaw;
                        break;
                    }
                }
            }
        } catch (const StaleSessionException &) {
            // Listed before the general handler so that an ended session stops the load instead of
            // passing as a missing grade.
            throw;
        } catch (const std::exception &) {
            gradeRaw.reset(); // a missing cached grade only falls back to the feedback's
        }
        // The screen may have closed during the waits above. From here to the next changed() there
        // is no wait, so the fields are replaced as one step.
        if (!self)
            co_return;

        self->m_assignment = assignment;
        self->m_status = status;
        // Comments arrive after the main content, so the old ones are dropped rather than shown
        // beside a new status.
        self->m_comments.clear();
        self->m_gradeRaw = gradeRaw;
        self->m_loading = false;
        const std::optional<QString> stored = assignment_detail::storedOnlineText(status);
        // Must be set before editOnlineText(), or the loaded text would be taken for the student's
        // edit and offered for saving.
        self->m_syncingOnlineText = true;
        // The original markup is kept beside the plain field text, for onlineTextHtmlForSave().
        self->m_onlineTextHtml = stored;
        // The field shows the stored answer as written: every entity decoded and the
        // paragraphs kept, so an edit does not send escaped entities back.
        QString field = stored ? html::toPlainText(*stored) : QString();
        field.replace(QChar(0x00A0), u' ');
        self->editOnlineText(field);
        // Cleared even if the student had typed something: a load replaces unsaved text with the
        // stored one.
        self->m_onlineTextEdited = false;
        self->m_syncingOnlineText = false;
        // Shows the assignment at once. The comments follow with a signal of their own, so a slow
        // comment request does not delay the screen.
        Q_EMIT self->changed();

        const std::optional<qint64> submissionId =
            moodle_values::parsedInteger(activity_replies::member(answerSubmission(status), "id"));
        // Without a submission id there is nothing to ask comments for.
        if (submissionId) {
            try {
                QCoro::Task<Result<QList<Json>, ApiFailure>> commentsRead =
                    client->getSubmissionComments(target.cmid, *submissionId);
                const Result<QList<Json>, ApiFailure> comments = co_await std::move(commentsRead);
                // Self is tested again after this wait. An error or an empty list leaves the
                // comments cleared.
                if (self && comments.isOk() && !comments.value().isEmpty()) {
                    self->m_comments = comments.value();
                    Q_EMIT self->changed();
                }
            } catch (const std::exception &) {
                // the comments are only left out
            }
        }
    } catch (const StaleSessionException &) {
        if (self) {
            self->m_error = assignment_detail::humanizeError(QStringLiteral("StaleSessionException"));
            // Each handler has to end the loading state itself. Otherwise the screen would stay
            // loading and refreshAfterWebEdit() would keep returning early.
            self->m_loading = false;
            Q_EMIT self->changed();
        }
    } catch (const AssignmentLoadFailure &failure) {
        if (self) {
            // This type is caught before std::exception, its base, because only textForm holds the
            // real failure.
            self->m_error = assignment_detail::humanizeError(failure.textForm);
            self->m_loading = false;
            Q_EMIT self->changed();
        }
    } catch (const std::exception &failure) {
        if (self) {
            self->m_error = assignment_detail::humanizeError(QString::fromUtf8(failure.what()));
            self->m_loading = false;
            Q_EMIT self->changed();
        }
    }
}

QVariantMap AssignmentDetailController::submissionQuestion() const
{
    // The statement arrives as markup and is reduced to plain text. If nothing remains, the
    // question shows only the warning.
    const QString statement =
        assignment_detail::strippedText(stringOf(activity_replies::member(m_assignment.value_or(Json::object()), "submissionstatement")));
    const QString warning = QStringLiteral("После отправки изменить ответ может быть невозможно.");
    // Without drafts the same action also saves, so the title says both. A required statement is
    // placed above the warning, separated by a blank line.
    return {
        {QStringLiteral("title"),
         usesSubmissionDrafts() ? QStringLiteral("Отправить на оценивание?") : QStringLiteral("Сохранить и отправить ответ?")},
        {QStringLiteral("text"), requiresSubmissionStatement() && !statement.isEmpty()
                                     ? QString(statement + QStringLiteral("\n\n") + warning)
                                     : warning},
    };
}

void AssignmentDetailController::submitConfirmed()
{
    // Checked again here because the session may have changed, or another write begun, while the
    // question was open.
    if (!currentSession() || m_busy)
        return;
    // submit() runs at once up to its first wait and sets the busy flag on the way, so a second
    // call finds it set.
    async::fireAndForget(submit(this), QStringLiteral("assignment submission"));
}

void AssignmentDetailController::saveDraft()
{
    // Without drafts a save counts as handing in the answer, so that case has to go through
    // submitConfirmed() and its question.
    if (!usesSubmissionDrafts() || !currentSession() || m_busy)
        return;
    async::fireAndForget(saveDraftTask(this), QStringLiteral("assignment draft"));
}

QCoro::Task<std::optional<Json>> AssignmentDetailController::savePreparedAnswer(QPointer<AssignmentDetailController> self)
{
    // Self must not be null on entry; both callers start from a live object. What is needed later
    // is copied before the first wait.
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const qint64 assignmentId = self->m_target.assignmentId;
    const std::optional<QString> html = self->onlineTextHtmlForSave();
    std::optional<Json> reply;
    // Two ways to save. A replacement or a text alone goes out as one save call and leaves the
    // reply empty. Files to be added go through saveAppend(), which gives back a reply that
    // submit() and load() can use as the status.
    if (!self->m_preparedAppend) {
        QCoro::Task<MoodleResult<AssignmentSaveResult>> saving =
            client->saveAssignmentDraft(assignmentId, self->m_preparedDraftItemId, html);
        const MoodleResult<AssignmentSaveResult> saved = co_await std::move(saving);
        if (!saved.isOk())
            throw AssignmentSaveFailure(saved.error());
        // Moodle answers a refused save with warnings rather than an error, so a non-empty list is
        // turned into a failure here.
        if (!saved.value().warnings.isEmpty()) {
            const QString message = saved.value().warningMessage();
            throw AssignmentSaveFailure(message.isEmpty() ? kAssignNoSaveConfirmation : message);
        }
    } else {
        QList<AssignmentFileCandidate> candidates;
        for (const QVariant &file : std::as_const(self->m_preparedFiles)) {
            const QVariantMap entry = file.toMap();
            candidates.append({entry.value(QStringLiteral("name")).toString(), entry.value(QStringLiteral("size")).toLongLong()});
        }
        // This copy keeps the object alive during the wait, even if the controller is destroyed
        // and its member released.
        const std::shared_ptr<AssignmentFileChanges> changes = self->m_preparedAppend;
        QCoro::Task<MoodleResult<Json>> appending =
            changes->saveAppend(assignmentId, AssignmentAnswer(self->m_preparedAppendStatus.value_or(Json::object())),
                                self->m_preparedDraftItemId.value_or(0), candidates, html);
        const MoodleResult<Json> appended = co_await std::move(appending);
        if (!appended.isOk())
            throw AssignmentSaveFailure(appended.error());
        reply = appended.value();
    }
    // Reached only after success. A failure throws earlier and keeps the prepared files, so the
    // student can try again.
    if (self)
        self->clearPreparedFiles();
    co_return reply;
}

QCoro::Task<> AssignmentDetailController::submit(QPointer<AssignmentDetailController> self)
{
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    const std::shared_ptr<ElearningApiClient> client = self->m_deps.client;
    const qint64 assignmentId = self->m_target.assignmentId;
    // Both settings are read before the waits, so a load that replaces the assignment record
    // meanwhile cannot change the course of this run.
    const bool usesDrafts = self->usesSubmissionDrafts();
    const bool acceptStatement = self->requiresSubmissionStatement();
    self->setBusy(true);
    try {
        std::optional<Json> saved;
        // With drafts, an unchanged answer is already stored and needs no save. Without drafts the
        // save is itself the submission and is made each time.
        if (!usesDrafts || self->m_onlineTextEdited || self->m_preparedDraftItemId) {
            std::optional<Json> reply = co_await savePreparedAnswer(self);
            saved = std::move(reply);
        }
        // If the session ended during the save, nothing further is sent.
        if (self && self->currentSession()) {
            // `saved` has a value only after files were appended. With drafts the submit call is
            // still due. Without drafts and without a reply, the call only reads the status back
            // to confirm it.
            if (!saved || usesDrafts) {
                QCoro::Task<MoodleResult<AssignmentSubmitResult>> submitting =
                    client->submitAssignmentForGrading(assignmentId, acceptStatement, usesDrafts);
                const MoodleResult<AssignmentSubmitResult> result = co_await std::move(submitting);
                if (!result.isOk())
                    throw AssignmentSaveFailure(result.error());
                const AssignmentSubmitResult &outcome = result.value();
                if (!outcome.confirmedSubmitted()) {
                    const QString warnings = outcome.warningMessage();
                    // Moodle's own messages are preferred. Without them the status that was read
                    // back explains the failure, for example "Статус Moodle: draft".
                    const QString reason = warnings.isEmpty()
                        ? QString(QStringLiteral("Статус Moodle: ") + outcome.status.value_or(QStringLiteral("неизвестен")))
                        : warnings;
                    throw AssignmentSaveFailure(QString(kAssignSubmitFailed + reason));
                }
                if (self && self->currentSession()) {
                    snackBars->show(QStringLiteral("Moodle подтвердил отправку на оценивание."), SnackBars::Tone::Success);
                    // A confirmed result includes the reply it was read from, so the load need not
                    // ask for the status again.
                    self->startLoad(outcome.statusReply);
                }
            } else {
                // Files were appended without drafts, and the reply already shows the state. No
                // further call is needed to tell whether the answer counts as submitted.
                const bool submitted =
                    stringOf(activity_replies::member(answerSubmission(*saved), "status"), QStringLiteral("new")) == u"submitted";
                self->startLoad(saved);
                // Tested again because startLoad() emits changed() before it returns, and code
                // connected to that signal may close the screen.
                if (self && self->currentSession()) {
                    if (submitted)
                        snackBars->show(QStringLiteral("Файлы добавлены к отправленному ответу."));
                    else
                        snackBars->show(QStringLiteral("Файлы сохранены. Moodle не подтвердил отправку на оценивание."),
                                        SnackBars::Tone::Failure);
                }
            }
        }
    } catch (const StaleSessionException &) {
        // the screen's session has ended: nothing is shown
    } catch (const AssignmentSaveFailure &failure) {
        if (self && self->currentSession()) {
            snackBars->show(failure.textForm, SnackBars::Tone::Failure);
        }
    } catch (const std::exception &failure) {
        // The fallback for exceptions without a user text. It shows what() without the "Exception:
        // " prefix.
        if (self && self->currentSession())
            snackBars->show(QString::fromUtf8(failure.what()).remove(kAssignException), SnackBars::Tone::Failure);
    }
    // Stands after the handlers so that success, failure and a stale session all release the
    // screen.
    if (self)
        self->setBusy(false);
}

QCoro::Task<> AssignmentDetailController::saveDraftTask(QPointer<AssignmentDetailController> self)
{
    const std::shared_ptr<SnackBars> snackBars = self->m_deps.snackBars;
    self->setBusy(true);
    try {
        std::optional<Json> reply = co_await savePreparedAnswer(self);
        if (self && self->currentSession()) {
            snackBars->show(QStringLiteral("Черновик сохранён."));
            // The reply is empty unless files were appended. In that case the load reads the
            // status from the server.
            self->startLoad(std::move(reply));
        }
    } catch (const StaleSessionException &) {
        // the screen's session has ended: nothing is shown
    } catch (const AssignmentSaveFailure &failure) {
        // A failure of the call shows its own text, while a message taken from warnings gets the
        // prefix that says what failed.
        if (self && self->currentSession())
            snackBars->show(failure.api ? failure.textForm : QString(QStringLiteral("Ошибка сохранения: ") + failure.textForm),
                            SnackBars::Tone::Failure);
    } catch (const std::exception &failure) {
        if (self && self->currentSession())
            snackBars->show(QStringLiteral("Ошибка сохранения: ") + QString::fromUtf8(failure.what()),
                            SnackBars::Tone::Failure);
    }
    if (self)
        self->setBusy(false);
}

// --- What the content shows -----------------------------------------------------------------

QVariantMap AssignmentDetailController::content() const
{
    using namespace assignment_detail;
    // Named copies, because the references below point into them. Before the first load both are
    // empty objects and the defaults apply.
    const Json assignment = m_assignment.value_or(Json::object());
    const Json status = m_status.value_or(Json::object());
    const Json &attempt = activity_replies::member(status, "lastattempt");
    const Json submission = answerSubmission(status);
    const Json &feedback = activity_replies::member(status, "feedback");
    const bool canEdit = isJsonTrue(activity_replies::member(attempt, "canedit"));
    const bool canSubmit = isJsonTrue(activity_replies::member(attempt, "cansubmit"));
    QVariantMap view;

    view.insert(QStringLiteral("status"), toneVariant(statusCard(status)));

    // Grade: the cached raw grade, the feedback's display text, the feedback's grade record.
    const double maximum = activity_replies::member(assignment, "grade").is_number() ? activity_replies::member(assignment, "grade").get<double>() : 0.0;
    // The sources are tried in the order given, and a later one is read only while no grade has
    // been found.
    std::optional<double> grade = m_gradeRaw;
    if (!grade)
        grade = assignGradeFromDisplay(activity_replies::member(feedback, "gradefordisplay").is_string()
                                           ? std::optional<QString>(stringOf(activity_replies::member(feedback, "gradefordisplay")))
                                           : std::nullopt);
    const Json &gradeRecord = activity_replies::member(feedback, "grade");
    if (!grade && gradeRecord.is_object()) {
        const Json &value = activity_replies::member(gradeRecord, "grade");
        bool ok = false;
        // The grade may be a number or text: "85.50000" gives 85.5 and "" fails to parse. For a
        // number `ok` stays false, which is why the next test asks about both.
        const double read = value.is_number() ? value.get<double>() : stringOf(value).trimmed().toDouble(&ok);
        if (value.is_number() || ok)
            grade = read;
    }
    // Gives "85.5 / 100" for a known grade and "— / 100" otherwise. The "known" flag spares the
    // display from parsing that text.
    const QString gradeText = (grade ? formatGrade(*grade) : QStringLiteral("—")) + QStringLiteral(" / ") + formatGrade(maximum);
    view.insert(QStringLiteral("grade"), QVariantMap{{QStringLiteral("text"), gradeText}, {QStringLiteral("known"), grade.has_value()}});
    const std::optional<qint64> reviewed = json::truncatedInteger(activity_replies::member(gradeRecord, "timemodified"));
    view.insert(QStringLiteral("reviewed"), reviewed ? QString(QStringLiteral("Проверено: ") + dateText(*reviewed)) : QString());

    const qint64 due = json::truncatedInteger(activity_replies::member(assignment, "duedate")).value_or(0);
    // A due date of 0 or a missing one leaves out the whole "deadline" entry.
    if (due > 0) {
        QVariantMap deadline = toneVariant(deadlineBadge(due, m_deps.scheduler->now()));
        deadline.insert(QStringLiteral("date"), dateText(due));
        view.insert(QStringLiteral("deadline"), deadline);
    }

    const Json &intro = activity_replies::member(assignment, "intro");
    if (intro.is_string() && !intro.get<std::string>().empty()) {
        QString plain = stringOf(intro);
        plain.replace(markupTags(), QString());
        plain.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        // Decoded after "&nbsp;", so the escaped "&amp;nbsp;" ends as the literal text "&nbsp;"
        // and not as a space.
        plain.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        view.insert(QStringLiteral("description"), plain.trimmed());
        view.insert(QStringLiteral("hasDescription"), true);
    }

    // Both lists are shown as one, with "introfiles" first. Duplicates between them are not
    // removed.
    QList<Json> introFiles;
    for (const char *key : {"introfiles", "introattachments"}) {
        const Json &list = activity_replies::member(assignment, key);
        if (list.is_array())
            for (const Json &file : list)
                if (file.is_object())
                    introFiles.append(file);
    }
    view.insert(QStringLiteral("assignmentFiles"), assignmentFileRows(introFiles));

    view.insert(QStringLiteral("onlineTextAllowed"), allowsOnlineText());
    view.insert(QStringLiteral("onlineTextEnabled"), canEdit && !m_busy);

    const QList<Json> answerFiles = pluginFileRecords(activity_replies::member(submission, "plugins"), "file");
    const bool prepared = !m_preparedFiles.isEmpty();
    // Files that were already handed in stay visible when editing is closed. Without files the
    // section appears only while the answer can be edited.
    view.insert(QStringLiteral("answerSection"), allowsFiles(assignment) && (!answerFiles.isEmpty() || canEdit));
    view.insert(QStringLiteral("answerFiles"), assignmentFileRows(answerFiles));
    view.insert(QStringLiteral("answerEmpty"), answerFiles.isEmpty() && !m_busy && !prepared);
    // An empty label means that no edit action is available, either because Moodle forbids it or
    // because a write is running.
    view.insert(QStringLiteral("editLabel"), canEdit && !m_busy
                                                 ? (answerFiles.isEmpty() && !prepared ? QStringLiteral("Добавить")
                                                                                       : QStringLiteral("Изменить"))
                                                 : QString());
    // Unsaved changes hide the refresh, because it would discard them.
    view.insert(QStringLiteral("refreshOffered"), m_webEditorOpened && canOpenEditor());
    QVariantList preparedRows;
    for (const QVariant &file : m_preparedFiles) {
        const QVariantMap entry = file.toMap();
        preparedRows.append(QVariantMap{{QStringLiteral("name"), entry.value(QStringLiteral("name"))},
                                        {QStringLiteral("detail"), fileSizeText(entry.value(QStringLiteral("size")).toLongLong())}});
    }
    view.insert(QStringLiteral("preparedFiles"), preparedRows);
    // Replacement is tested before appending, and without prepared files there is no note.
    view.insert(QStringLiteral("preparedNote"), !prepared ? QString()
                                                : m_replaceFiles ? QStringLiteral("После сохранения эти файлы заменят прежние.")
                                                : m_preparedAppend ? QStringLiteral("Новые файлы добавятся к прежним после сохранения.")
                                                                   : QString());

    QVariantMap actions;
    // This calls the member function, which builds the input from the current fields. The
    // enumerators come from assignment_detail.
    switch (actionsCase()) {
    case ActionsCase::saveDraft:
        // Always enabled: this case requires that the attempt can be edited.
        actions = {{QStringLiteral("kind"), QStringLiteral("save")},
                   {QStringLiteral("label"), QStringLiteral("Сохранить черновик")},
                   {QStringLiteral("enabled"), true}};
        break;
    case ActionsCase::saveAnswer:
        // The kind is "submit" although the label speaks of saving. Without drafts a save hands
        // the answer in, so the student is asked first.
        actions = {{QStringLiteral("kind"), QStringLiteral("submit")},
                   {QStringLiteral("label"), QStringLiteral("Сохранить ответ")},
                   {QStringLiteral("enabled"), true}};
        break;
    case ActionsCase::submitDraft:
        // The draft exists but Moodle decides whether it may be submitted. If not, the action
        // stays visible, disabled and with a note.
        actions = {{QStringLiteral("kind"), QStringLiteral("submit")},
                   {QStringLiteral("label"), QStringLiteral("Отправить на оценивание")},
                   {QStringLiteral("enabled"), canSubmit},
                   {QStringLiteral("note"), canSubmit ? QString() : QStringLiteral("Moodle сейчас не разрешает окончательную отправку.")}};
        break;
    case ActionsCase::submitted:
        // Carries only a kind and a label, with no "enabled" entry. The wording depends on whether
        // the answer can still be changed.
        actions = {{QStringLiteral("kind"), QStringLiteral("submitted")},
                   {QStringLiteral("label"), canEdit ? QStringLiteral("Ответ отправлен. Его можно изменить до срока сдачи.")
                                                     : QStringLiteral("Ответ отправлен.")}};
        break;
    case ActionsCase::none:
        break;
    }
    view.insert(QStringLiteral("actions"), actions);

    QVariantList comments;
    for (const Json &comment : m_comments) {
        const QString body = strippedText(stringOf(activity_replies::member(comment, "content")));
        // Comments that contain nothing but markup or spaces are left out.
        if (body.isEmpty())
            continue;
        comments.append(QVariantMap{{QStringLiteral("author"), stringOf(activity_replies::member(comment, "fullname"), QStringLiteral("Преподаватель"))},
                                    {QStringLiteral("time"), stringOf(activity_replies::member(comment, "time"))},
                                    {QStringLiteral("text"), body}});
    }
    view.insert(QStringLiteral("comments"), comments);

    // These texts come from the feedback in the status reply, while the list above comes from the
    // separate comments request.
    QStringList teacherComments;
    const Json &feedbackPlugins = activity_replies::member(feedback, "plugins");
    if (feedbackPlugins.is_array()) {
        for (const Json &plugin : feedbackPlugins) {
            if (stringOf(activity_replies::member(plugin, "type")) != u"comments")
                continue;
            const Json &fields = activity_replies::member(plugin, "editorfields");
            if (!fields.is_array())
                continue;
            // All fields of the plugin are taken, unlike storedOnlineText(), which reads only the
            // first.
            for (const Json &field : fields) {
                const QString body = strippedText(stringOf(activity_replies::member(field, "text")));
                if (!body.isEmpty())
                    teacherComments.append(body);
            }
        }
    }
    view.insert(QStringLiteral("teacherComments"), teacherComments);
    // Uses the same reader as the student's files, which returns nothing when the feedback has no
    // plugin list.
    view.insert(QStringLiteral("teacherFiles"), assignmentFileRows(pluginFileRecords(feedbackPlugins, "file")));

    view.insert(QStringLiteral("attempts"), attemptsText(assignment, status));
    view.insert(QStringLiteral("reopen"), reopenText(assignment));
    return view;
}

} // namespace kelmor
