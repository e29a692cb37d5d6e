// The live teacher repository's material download (one Moodle file into a local file, the
// token only in the request, the Moodle session checked at every piece) and its grading
// definition read.

#include "core/storage/off_thread.h"
#include "teacher_app/data/teacher_grading_definition_loader.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_material_html.h"

#include <QFile>
#include <QRegularExpression>

namespace kelmor::teacher {

namespace {

constexpr qint64 kDocumentLimit = kTeacherMaterialDocumentLimit;
// This is 100 * 1024 * 1024, the 100 MB that kFileTooLarge names to the user.
constexpr qint64 kFileLimit = 104857600;
// Covers the wait for the answer's head only. The request exempts the body from it, so a large
// file may take longer as long as no silence reaches kSilenceLimit.
constexpr Duration kHeadLimit = std::chrono::seconds(15);
constexpr Duration kSilenceLimit = std::chrono::seconds(120);

const QString kNotSecure = QStringLiteral("Файл недоступен для защищённой загрузки Moodle.");
const QString kNotAFile = QStringLiteral("Moodle вернул страницу или ошибку вместо файла.");
const QString kDocumentTooLarge = teacherMaterialDocumentTooLarge();
const QString kFileTooLarge = QStringLiteral("Файл больше 100 МБ.");
const QString kIncomplete = QStringLiteral("Файл загружен не полностью.");

// What the checks of one download decided while its answer came in.
struct DownloadState {
    // Set by the head check or the body sink, and reported ahead of the error that the stopped
    // transfer itself may give.
    std::optional<TeacherFailure> failure;
    bool headChecked = false;
    qint64 total = 0;
    // Filled for Moodle documents only, which are converted as a whole; other files go piece by
    // piece into `target` instead.
    QByteArray collected;
    std::unique_ptr<QFile> target;
};

} // namespace

// Masks the token both as a parameter value, so "wstoken=abc&x=1" becomes "wstoken=***&x=1", and
// wherever it stands by itself. One shorter than four characters is masked only as a parameter,
// since replacing it everywhere would cut into ordinary words.
QString withoutMoodleToken(QString text, const QString &token)
{
    static const QRegularExpression parameter(QStringLiteral("((?:ws)?token|sesskey)=[^&#\\s'\"]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    text.replace(parameter, QStringLiteral("\\1=***"));
    if (token.size() >= 4)
        text.replace(token, QStringLiteral("***"));
    return text;
}

// Rebuilds the failure with masked text but keeps its kind and status code, so callers can still
// branch on them. Kinds other than these three are returned unchanged.
TeacherFailure withoutMoodleToken(const TeacherFailure &failure, const QString &token)
{
    if (failure.isTransport()) {
        TransportError error = failure.transport();
        error.text = withoutMoodleToken(error.text, token);
        return error;
    }
    if (failure.isApiFailure()) {
        const ApiFailure &api = failure.apiFailure();
        ApiFailure clean(api.kind(), withoutMoodleToken(api.message(), token), api.statusCode());
        return clean;
    }
    if (failure.isLocal()) {
        TeacherLocalError local = failure.local();
        local.message = withoutMoodleToken(local.message, token);
        return local;
    }
    return failure;
}

// Returns nothing unless the address parses strictly, carries no user name or password, is
// accepted by m_site and has a pluginfile.php path. The token is appended only after these checks,
// because they decide where it may be sent.
std::optional<QUrl> LiveTeacherRepository::materialRequestUrl(const QString &fileurl) const
{
    if (!m_moodleToken || m_moodleToken->isEmpty())
        return std::nullopt;
    const QUrl parsed(fileurl, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.userInfo().isEmpty())
        return std::nullopt;
    std::optional<QUrl> url = m_site.file(fileurl);
    if (!url)
        return std::nullopt;
    const QString path = url->path(QUrl::FullyEncoded);
    const bool bare = path.startsWith(QLatin1String("/pluginfile.php/"));
    if (!bare && !path.startsWith(QLatin1String("/webservice/pluginfile.php/")))
        return std::nullopt;
    std::optional<FormFields> fields = teacherQueryFields(*url);
    if (!fields)
        return std::nullopt;
    // A query that already has a token parameter is refused rather than overwritten, so the
    // request carries only the repository's own.
    for (const auto &field : *fields) {
        if (isTeacherTokenParameter(field.first))
            return std::nullopt;
    }
    // "/pluginfile.php/12/a.pdf" becomes "/webservice/pluginfile.php/12/a.pdf", the Moodle path
    // that takes a token instead of a browser session.
    if (bare)
        url->setPath(QStringLiteral("/webservice") + path, QUrl::StrictMode);
    fields->append({QStringLiteral("token"), *m_moodleToken});
    url->setQuery(QString::fromLatin1(encodeFormBody(*fields)), QUrl::StrictMode);
    return url;
}

QCoro::Task<TeacherResult<std::monostate>> LiveTeacherRepository::downloadMaterial(TeacherCourseFile file, QString target)
{
    using R = TeacherResult<std::monostate>;
    // Remembered before the first co_await; a different epoch later means that the Moodle session
    // changed while the download ran.
    const qint64 epoch = m_moodleEpoch;
    const std::optional<QUrl> url = materialRequestUrl(file.fileurl);
    if (!url)
        co_return R::fail(ApiFailure(ApiFailureKind::forbidden, kNotSecure));
    // Copied because the member may change while the coroutine is suspended. The dereference
    // holds, as materialRequestUrl() gives no address without a token.
    const QString token = *m_moodleToken;
    const bool document = file.isMoodleDocument(m_site);
    const qint64 limit = document ? kDocumentLimit : kFileLimit;
    const QString tooLarge = document ? kDocumentTooLarge : kFileTooLarge;
    const qint64 expected = file.filesize;

    auto state = std::make_shared<DownloadState>();
    // Whether the repository still stands for the Moodle session the download began under.
    auto sessionHolds = [this, epoch] { return !m_closed && m_moodleEpoch == epoch; };

    HttpRequest request;
    request.method = "GET";
    request.url = *url;
    request.timeout = kHeadLimit;
    request.limitCoversBody = false;
    request.idleTimeout = kSilenceLimit;
    // The head is judged at the first call; later calls only repeat the verdict. A 200 alone is
    // not enough, since an error can come as JSON or as a page, and HTML is accepted only for a
    // Moodle document.
    request.watch = [state, document, limit, tooLarge, expected, target](const HttpProgress &progress) {
        if (state->headChecked)
            return !state->failure;
        state->headChecked = true;
        if (progress.statusCode != 200) {
            state->failure = ApiFailure::fromStatusCode(progress.statusCode);
            return false;
        }
        const QByteArray type = progress.contentType.toLower();
        if (type.contains("application/json") || (type.contains("text/html") && !document)) {
            state->failure = ApiFailure(ApiFailureKind::contract, kNotAFile);
            return false;
        }
        // A negative declared length counts as 0 and passes here; the body sink still counts the
        // bytes that really arrive.
        if (std::max<qint64>(progress.declaredLength, 0) > limit || expected > limit) {
            state->failure = TeacherFailure::state(tooLarge);
            return false;
        }
        // The target is opened, and so truncated, only after the head has passed; a refused answer
        // leaves an existing file alone.
        if (!document) {
            state->target = std::make_unique<QFile>(target);
            if (!state->target->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                state->failure = TeacherFailure::state(QStringLiteral("Не удалось записать файл материала."));
                return false;
            }
        }
        return true;
    };
    request.bodySink = [state, document, limit, tooLarge, sessionHolds](const QByteArray &piece) {
        if (state->failure)
            return false;
        if (!sessionHolds()) {
            state->failure = moodleSessionChangedFailure();
            return false;
        }
        // Counted before the piece is stored, so nothing beyond the limit is written even if the
        // declared length was missing or too small.
        state->total += piece.size();
        if (state->total > limit) {
            state->failure = TeacherFailure::state(tooLarge);
            return false;
        }
        if (document) {
            state->collected += piece;
            return true;
        }
        if (!state->target || state->target->write(piece) != piece.size()) {
            state->failure = TeacherFailure::state(QStringLiteral("Не удалось записать файл материала."));
            return false;
        }
        return true;
    };

    const quint64 id = ++m_nextRequest;
    // The cancel handle has to be taken before the request is moved into send().
    m_inFlight.emplace(id, request.cancel);
    QCoro::Task<HttpResult> sending = m_client->send(std::move(request));
    const HttpResult answer = co_await std::move(sending);
    m_inFlight.erase(id);

    // The writer closes in every case; what it holds is the caller's to keep or remove.
    const bool flushed = !state->target || state->target->flush();
    if (state->target)
        state->target->close();

    // The order decides what the user reads: the failure found by the callbacks explains why a
    // transfer was stopped, so it comes before the transport's error.
    if (state->failure)
        co_return R::fail(withoutMoodleToken(*state->failure, token));
    if (!sessionHolds())
        co_return R::fail(moodleSessionChangedFailure());
    if (answer.isError())
        co_return R::fail(withoutMoodleToken(TeacherFailure(answer.error()), token));
    if (answer.value().statusCode != 200)
        co_return R::fail(ApiFailure::fromStatusCode(answer.value().statusCode));
    if (!flushed)
        co_return R::fail(TeacherFailure::state(QStringLiteral("Не удалось записать файл материала.")));
    // An empty body is always incomplete, and an `expected` of 0 or less sets no size to compare:
    // 990 bytes received fail against 1000 expected but pass against 0.
    if (state->total == 0 || (expected > 0 && expected != state->total))
        co_return R::fail(TeacherFailure::state(kIncomplete));
    if (!document)
        co_return R::ok(std::monostate{});

    // A page of up to 2 MiB is decoded, parsed and cleaned on a worker.
    QCoro::Task<TeacherResult<QString>> reading =
        storage::runOffThread([bytes = std::move(state->collected)]() { return teacherMaterialDocument(bytes); });
    const TeacherResult<QString> page = co_await std::move(reading);
    // Checked again because the session may have changed while the worker ran.
    if (!sessionHolds())
        co_return R::fail(moodleSessionChangedFailure());
    if (page.isError())
        co_return R::fail(withoutMoodleToken(page.error(), token));
    // A document touches the target only now, so a failed conversion leaves an existing file as it
    // was.
    QFile out(target);
    const QByteArray bytes = page.value().toUtf8();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush())
        co_return R::fail(TeacherFailure::state(QStringLiteral("Не удалось записать файл материала.")));
    out.close();
    co_return R::ok(std::monostate{});
}

QCoro::Task<TeacherResult<TeacherGradingDefinition>> LiveTeacherRepository::gradingDefinition(TeachingAssignment assignment)
{
    using R = TeacherResult<TeacherGradingDefinition>;
    const TeacherFailure closed = TeacherFailure::state(QStringLiteral("Репозиторий закрыт."));
    if (m_closed)
        co_return R::fail(closed);
    // The loader reaches the repository through two callbacks, one asking whether a function is
    // supported and one calling it. It lives in this coroutine's frame and so outlasts the load
    // awaited below.
    TeacherGradingDefinitionLoader loader([this](const QString &function) { return supports(function); },
                                          [this](QString function, MoodleParams params) {
                                              FormFields fields;
                                              for (auto it = params.cbegin(); it != params.cend(); ++it)
                                                  fields.append({it.key(), it.value()});
                                              return callMoodle(std::move(function), std::move(fields));
                                          });
    QCoro::Task<R> loading = loader.load(std::move(assignment));
    R result = co_await std::move(loading);
    // The repository may have been closed during the load; its result is then dropped, even a
    // successful one.
    if (m_closed)
        co_return R::fail(closed);
    co_return result;
}

} // namespace kelmor::teacher
