/*
 * Reads the option lists for a new portfolio work, creates the work together with its PDF, sends
 * PGAS requests and downloads files. Creation checks the session and the picked file, reduces a
 * PDF that is too large, posts the record, and then uploads the file under the id the server
 * answered. Ordinary failures come back as the error side of a result, while a session that ended
 * on the way is thrown as StaleSessionException. Coroutines here copy the shared members they need
 * before their first wait.
 */
#include "features/achievements/achievements_service.h"

#include "core/json/json_reader.h"
#include "core/json/loose_values.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/model_error.h"
#include "core/network/models/portfolio_models.h"
#include "core/network/repository_support.h"
#include "features/achievements/portfolio_contract.h"

#include <QFileInfo>

namespace kelmor {

namespace achievement_messages {
QString pdfUnavailable()
{
    return QStringLiteral("Выбранный PDF-файл недоступен.");
}
// The 2 MB is written into the text and not derived from kPortfolioScanLimit, so a change of that
// limit has to be made here as well.
QString compressedTooLarge()
{
    return QStringLiteral("Сжатая PDF-копия всё ещё превышает допустимые 2 МБ.");
}
QString noCreatedId()
{
    return QStringLiteral("Сервер не вернул ID созданного достижения.");
}
} // namespace achievement_messages

namespace {

// One option per element of a dictionary answer, in the server's order; an element of
// the wrong shape fails the whole read.
template <typename Option>
Result<QList<Option>, ApiFailure> readOptions(const Json &body, Option (*read)(const Json &, json::JsonReader &))
{
    using Out = Result<QList<Option>, ApiFailure>;
    // The error carries an empty path because the body itself is wrong. An empty array is no error
    // and gives an empty list.
    if (!body.is_array())
        return Out::fail(toApiFailure(JsonModelError::typeError(QString(), QStringLiteral("expected array, got ") + json::kindName(body))));
    QList<Option> options;
    for (std::size_t i = 0; i < body.size(); ++i) {
        json::JsonReader reader(body[i]);
        Option option = read(body[i], reader);
        // Checked after the option is read, since the reader collects its error while the option
        // is being filled; a half-filled option is dropped here. The path is the zero-based index,
        // so a bad third element is reported as "[2]".
        if (!reader.ok())
            return Out::fail(toApiFailure(JsonModelError::typeError(QStringLiteral("[%1]").arg(i), reader.error())));
        options << std::move(option);
    }
    return Out::ok(std::move(options));
}

// The unnamed first parameter is there only to fit the function pointer that readOptions calls,
// which subCriterionOption needs for its lookup.
template <typename Option>
Option namedOption(const Json &, json::JsonReader &reader)
{
    Option option;
    option.id = reader.requireInt("Id");
    option.name = reader.requireString("Name");
    return option;
}

SubCriterionOption subCriterionOption(const Json &item, json::JsonReader &reader)
{
    SubCriterionOption option;
    option.id = reader.requireInt("Id");
    option.name = reader.requireString("Name");
    // Read without the reader, so a mark such as "abc" leaves this option without a mark and does
    // not fail the whole list, as a bad Id or Name would.
    option.mark = AchievementsService::parseOptionalDouble(json::lookup(item, "Mark"));
    return option;
}

// A free function that takes the client and path by value: the coroutine owns both and does not
// depend on the service outliving the request.
template <typename Option>
QCoro::Task<Result<QList<Option>, ApiFailure>> fetchOptions(std::shared_ptr<ArdentaApiClient> client, QString path,
                                                           Option (*read)(const Json &, json::JsonReader &))
{
    QCoro::Task<Result<Json, ApiFailure>> fetching = repository_support::getJson(client, path);
    const Result<Json, ApiFailure> body = co_await std::move(fetching);
    if (body.isError())
        co_return Result<QList<Option>, ApiFailure>::fail(body.error());
    co_return readOptions<Option>(body.value(), read);
}

// The reduced copy of one creation, removed when the creation ends, however it ends.
class ReducedCopy {
public:
    ReducedCopy() = default;
    // Copying is barred because two holders of the same copy would both remove its file.
    ReducedCopy(const ReducedCopy &) = delete;
    ReducedCopy &operator=(const ReducedCopy &) = delete;
    ~ReducedCopy()
    {
        // Empty when the picked file was small enough to go as it is. The student's own file is
        // never put here, so it is never removed.
        if (copy)
            copy->remove();
    }
    std::optional<CompressedPortfolioPdf> copy;
};

} // namespace

AchievementsService::AchievementsService(std::shared_ptr<ArdentaApiClient> client,
                                         std::shared_ptr<PortfolioPdfCompressor> compressor,
                                         std::shared_ptr<SessionScope> scope)
    : m_client(std::move(client))
    , m_scope(std::move(scope))
    , m_compressor(std::move(compressor))
{
}

QCoro::Task<Result<QList<DirectionOption>, ApiFailure>> AchievementsService::fetchDirections()
{
    return fetchOptions<DirectionOption>(m_client, QStringLiteral("/api/Dict/GetDictPortfolioDirections"),
                                         &namedOption<DirectionOption>);
}

QCoro::Task<Result<QList<CriterionOption>, ApiFailure>> AchievementsService::fetchCriteria(qint64 directionId)
{
    return fetchOptions<CriterionOption>(
        m_client, QStringLiteral("/api/Dict/GetDictPortfolioWorkTypes/") + QString::number(directionId),
        &namedOption<CriterionOption>);
}

QCoro::Task<Result<QList<SubCriterionOption>, ApiFailure>> AchievementsService::fetchSubCriteria(qint64 criterionId)
{
    return fetchOptions<SubCriterionOption>(
        m_client, QStringLiteral("/api/Dict/GetDictPortfolioWorkSubTypes/") + QString::number(criterionId),
        &subCriterionOption);
}

// The owner of `session`, once the client is signed in as that owner; throws
// StaleSessionException when the session ended meanwhile.
QCoro::Task<Result<qint64, ApiFailure>> AchievementsService::requireStudentId(SessionSnapshot session)
{
    const std::shared_ptr<SessionScope> scope = m_scope;
    QCoro::Task<std::optional<qint64>> asking = m_client->getStudentIdForRequest();
    const std::optional<qint64> studentId = co_await std::move(asking);
    // Comes before the test for a missing id, so a session that ended during the wait is thrown as
    // stale and not reported as unauthorized.
    scope->ensureCurrent(session);
    if (!studentId)
        co_return Result<qint64, ApiFailure>::fail(ApiFailure(ApiFailureKind::unauthorized, failure_messages::unauthorized()));
    // A different id means the client is now signed in as someone else, which counts as a stale
    // session too.
    if (*studentId != session.owner().value())
        throw StaleSessionException();
    co_return Result<qint64, ApiFailure>::ok(*studentId);
}

// A failure up to the moment the work id is known is the error side. After that the work exists on
// the server, so a failed upload is still an ok result, carrying the work id and the upload
// failure; uploadFile can then send the file without creating a second work.
QCoro::Task<Result<AchievementCreationResult, ApiFailure>>
AchievementsService::createAchievement(NewAchievement achievement, PdfProgressCallback onProgress,
                                       PdfCompressionCancel cancel)
{
    using Out = Result<AchievementCreationResult, ApiFailure>;
    // Capturing by reference is fine here: onProgress is a parameter kept in the coroutine frame,
    // and this lambda lives in the same frame.
    const auto report = [&onProgress](double value, const QString &message) {
        if (onProgress)
            onProgress(PdfCompressionProgress{value, message});
    };
    // Members are read before the first wait: the service may be gone after one.
    const std::shared_ptr<ArdentaApiClient> client = m_client;
    const std::shared_ptr<PortfolioPdfCompressor> compressor = m_compressor;
    const std::shared_ptr<SessionScope> scope = m_scope;
    // Taken once and used for every later check, so the whole creation belongs to the student who
    // started it.
    const std::optional<SessionSnapshot> current = scope->currentSnapshot();
    if (!current)
        co_return Out::fail(ApiFailure(ApiFailureKind::unauthorized, failure_messages::unauthorized()));
    const SessionSnapshot session = *current;

    QCoro::Task<Result<qint64, ApiFailure>> asking = requireStudentId(session);
    const Result<qint64, ApiFailure> studentId = co_await std::move(asking);
    if (studentId.isError())
        co_return Out::fail(studentId.error());

    const QFileInfo picked(achievement.filePath);
    // The extension is tested on the file name, not on the path, and in any letter case:
    // "Work.PDF" passes.
    if (!picked.isFile() || !achievement.fileName.toLower().endsWith(QStringLiteral(".pdf")))
        co_return Out::fail(ApiFailure(ApiFailureKind::validation, achievement_messages::pdfUnavailable()));

    // Declared outside the branch below so that the reduced file still exists during the upload;
    // inside it, the file would be removed before being sent.
    ReducedCopy reduced;
    QString uploadPath = achievement.filePath;
    QString uploadName = achievement.fileName;
    // A file of exactly the limit is sent unreduced.
    if (picked.size() > kPortfolioScanLimit) {
        // Squeezes the reduction into the first 80 percent: 0.5 is passed on as 0.4 and 1.0 as
        // 0.8, below the 0.84 reported next. The callback is captured by value because this lambda
        // is handed to the compressor.
        PdfProgressCallback scaled = [onProgress](const PdfCompressionProgress &progress) {
            if (onProgress)
                onProgress(PdfCompressionProgress{progress.value * 0.8, progress.message});
        };
        QCoro::Task<Result<CompressedPortfolioPdf, ApiFailure>> compressing =
            compressor->compressToLimit(achievement.filePath, achievement.fileName, kPortfolioScanLimit, scaled, cancel);
        Result<CompressedPortfolioPdf, ApiFailure> compressed = co_await std::move(compressing);
        // Stored before the session check, which may throw; the file is then already held by the
        // guard and gets removed.
        if (compressed.isOk())
            reduced.copy = compressed.value();
        // Another student may have signed in during the reduction: nothing of this work goes.
        scope->ensureCurrent(session);
        if (compressed.isError())
            co_return Out::fail(compressed.error());
        uploadPath = reduced.copy->filePath;
        uploadName = reduced.copy->uploadName;
        // The size is measured again on disk and does not rely on the compressor's success alone.
        const QFileInfo copy(uploadPath);
        if (!copy.isFile() || copy.size() > kPortfolioScanLimit)
            co_return Out::fail(ApiFailure(ApiFailureKind::validation, achievement_messages::compressedTooLarge()));
    }

    report(0.84, QStringLiteral("Создание записи достижения…"));
    ApiPortfolioAddUpdateModel model;
    model.date = PortfolioContract::encodeEventDate(achievement.date);
    model.subTypeId = achievement.subTypeId;
    model.ratio = achievement.ratio;
    model.contestName = achievement.contestName;
    model.directionId = achievement.directionId;
    // The record names the same file as the upload does, so after a reduction both use the copy's
    // name.
    model.scanFilename = uploadName;
    QCoro::Task<ApiResult> creating =
        client->post(QStringLiteral("/api/Portfolio/") + QString::number(studentId.value()), model.toJson());
    const ApiResult created = co_await std::move(creating);
    // Checked before the answer is read: once the session has ended, its work id is not used and
    // no file is sent.
    scope->ensureCurrent(session);
    if (created.isError())
        co_return Out::fail(created.error());
    const std::optional<qint64> workId = parseCreatedWorkId(created.value().body);
    // Treats a missing, zero or negative id alike, because the upload path needs a real one.
    if (workId.value_or(0) <= 0)
        co_return Out::fail(ApiFailure(ApiFailureKind::contract, achievement_messages::noCreatedId()));

    report(0.92, QStringLiteral("Загрузка PDF на сервер…"));
    QCoro::Task<Result<Unit, ApiFailure>> uploading = client->postMultipartFile(
        QStringLiteral("/api/Files/portfolio/%1/%2").arg(studentId.value()).arg(*workId), uploadName, uploadPath);
    std::optional<ApiFailure> uploadFailure;
    // Exceptions are turned into a failure value here, since one that escaped would lose the id of
    // the work just created.
    try {
        const Result<Unit, ApiFailure> uploaded = co_await std::move(uploading);
        if (uploaded.isError())
            uploadFailure = uploaded.error();
    } catch (...) {
        uploadFailure = ApiFailure::fromException(std::current_exception());
    }
    // The last progress reported in this case stays 0.92; 1.0 is reported only after a complete
    // upload.
    if (uploadFailure)
        co_return Out::ok(AchievementCreationResult::createdWithoutFile(*workId, *uploadFailure));
    report(1.0, QStringLiteral("Достижение загружено"));
    co_return Out::ok(AchievementCreationResult::complete(*workId));
}

// Sends the file as it is, since reduction belongs to createAchievement. Note the order: the
// client takes the name before the path, the reverse of this method.
QCoro::Task<Result<Unit, ApiFailure>> AchievementsService::uploadFile(qint64 studentId, qint64 workId,
                                                                      QString filePath, QString fileName)
{
    return m_client->postMultipartFile(QStringLiteral("/api/Files/portfolio/%1/%2").arg(studentId).arg(workId),
                                       fileName, filePath);
}

// The request has no body; student and direction stand in the path. Success means that the answer
// was no error, and its content is not read.
QCoro::Task<Result<Unit, ApiFailure>> AchievementsService::submitPgasRequest(qint64 directionId)
{
    using Out = Result<Unit, ApiFailure>;
    const std::shared_ptr<ArdentaApiClient> client = m_client;
    const std::optional<SessionSnapshot> session = m_scope->currentSnapshot();
    if (!session)
        co_return Out::fail(ApiFailure(ApiFailureKind::unauthorized, failure_messages::unauthorized()));
    QCoro::Task<Result<qint64, ApiFailure>> asking = requireStudentId(*session);
    const Result<qint64, ApiFailure> studentId = co_await std::move(asking);
    if (studentId.isError())
        co_return Out::fail(studentId.error());
    QCoro::Task<ApiResult> sending =
        client->post(QStringLiteral("/api/PgasRequest/%1/%2").arg(studentId.value()).arg(directionId));
    const ApiResult sent = co_await std::move(sending);
    if (sent.isError())
        co_return Out::fail(sent.error());
    co_return Out::ok({});
}

QCoro::Task<Result<HttpResponse, ApiFailure>> AchievementsService::downloadByApiPath(QString path)
{
    return m_client->get(std::move(path));
}

// Accepts the id as a JSON number, as the text form of another JSON value, or as plain digits that
// are not valid JSON, such as 007, which gives 7. Zero and negative numbers are returned as read;
// createAchievement turns them down.
std::optional<qint64> AchievementsService::parseCreatedWorkId(const QByteArray &body)
{
    const QByteArray trimmed = body.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<Json> value = json::parse(trimmed);
    if (value && value->is_number())
        return json::truncatedInteger(*value);
    bool ok = false;
    const qint64 id = value ? json::textForm(*value).toLongLong(&ok) : QString::fromUtf8(trimmed).toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Gives nothing for a null pointer, for JSON null and for any other value that is neither number
// nor text.
std::optional<double> AchievementsService::parseOptionalDouble(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (!value->is_string())
        return std::nullopt;
    bool ok = false;
    const double number =
        json::toQString(value->get_ref<const std::string &>()).trimmed().replace(u',', u'.').toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

} // namespace kelmor
