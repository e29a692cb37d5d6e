#pragma once

#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/network/api_failure.h"
#include "core/network/http_client.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "features/achievements/portfolio_pdf_compressor.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor {

class ArdentaApiClient;

// The largest scan the portfolio takes; a larger PDF is reduced before the upload.
inline constexpr qint64 kPortfolioScanLimit = 2097152;

struct DirectionOption {
    qint64 id = 0;
    QString name;
    bool operator==(const DirectionOption &) const = default;
};

struct CriterionOption {
    qint64 id = 0;
    QString name;
    bool operator==(const CriterionOption &) const = default;
};

struct SubCriterionOption {
    qint64 id = 0;
    QString name;
    std::optional<double> mark; // the base score
    bool operator==(const SubCriterionOption &) const = default;
};

// A created work: its id, and the failure of its scan's upload when that failed (the
// work then exists on the server without its file).
struct AchievementCreationResult {
    qint64 workId = 0;
    std::optional<ApiFailure> uploadFailure;

    static AchievementCreationResult complete(qint64 workId) { return {workId, std::nullopt}; }
    static AchievementCreationResult createdWithoutFile(qint64 workId, ApiFailure failure)
    {
        return {workId, std::move(failure)};
    }
};

// What the creation form hands over.
struct NewAchievement {
    QString contestName; // trimmed by the form
    qint64 directionId = 0;
    DateTime date;
    QString fileName; // the picked file's name
    QString filePath;
    double ratio = 1.0;
    qint64 subTypeId = 0;
};

// The portfolio's writes and the dictionaries of its creation form. Writes nothing to the
// local store; the portfolio is refreshed through AchievementsRepository afterwards. Keeps
// no state: each screen makes its own over the shared client. A write belongs to the
// session it began in: it takes the owner from that session and throws
// StaleSessionException, sending nothing more, once the session has ended.
class AchievementsService {
public:
    AchievementsService(std::shared_ptr<ArdentaApiClient> client, std::shared_ptr<PortfolioPdfCompressor> compressor,
                        std::shared_ptr<SessionScope> scope);

    QCoro::Task<Result<QList<DirectionOption>, ApiFailure>> fetchDirections();
    QCoro::Task<Result<QList<CriterionOption>, ApiFailure>> fetchCriteria(qint64 directionId);
    QCoro::Task<Result<QList<SubCriterionOption>, ApiFailure>> fetchSubCriteria(qint64 criterionId);

    // Creates the work and uploads its scan, reduced first when above 2 MiB (which may take
    // minutes: the session is checked again after it, before anything is sent). Progress
    // rises through the reduction (0 to 0.8), 0.84, 0.92 and 1.0. A failed upload is not a
    // failure: the result carries it with the created work's id. The reduced copy is gone
    // when this returns, whatever happened. `cancel` stops the reduction (and with it the
    // creation) while it runs.
    QCoro::Task<Result<AchievementCreationResult, ApiFailure>> createAchievement(NewAchievement achievement,
                                                                                 PdfProgressCallback onProgress,
                                                                                 PdfCompressionCancel cancel = {});
    // The scan as the one "file" part of a multipart POST.
    QCoro::Task<Result<Unit, ApiFailure>> uploadFile(qint64 studentId, qint64 workId, QString filePath,
                                                     QString fileName);
    QCoro::Task<Result<Unit, ApiFailure>> submitPgasRequest(qint64 directionId);
    // A GET of an API path (a stored documentUrl or anketaUrl); the caller saves the body.
    QCoro::Task<Result<HttpResponse, ApiFailure>> downloadByApiPath(QString path);

    // The new work's id in the creation answer: a JSON number (cut to an integer), any
    // other JSON value read as integer text, or the body itself when it is no JSON.
    static std::optional<qint64> parseCreatedWorkId(const QByteArray &body);
    // A number as a real; a text with a decimal point or comma; nothing otherwise.
    static std::optional<double> parseOptionalDouble(const Json *value);

private:
    QCoro::Task<Result<qint64, ApiFailure>> requireStudentId(SessionSnapshot session);

    std::shared_ptr<ArdentaApiClient> m_client;
    std::shared_ptr<SessionScope> m_scope;
    std::shared_ptr<PortfolioPdfCompressor> m_compressor;
};

namespace achievement_messages {
QString pdfUnavailable();       // "Выбранный PDF-файл недоступен."
QString compressedTooLarge();   // "Сжатая PDF-копия всё ещё превышает допустимые 2 МБ."
QString noCreatedId();          // "Сервер не вернул ID созданного достижения."
} // namespace achievement_messages

} // namespace kelmor
