#pragma once

#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"
#include "features/dmr/dmr_identity.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kelmor {

class DmrApiClient;
class DmrMetadataStore;
class SessionScope;

// The study facts the university card lacks, as the student cabinet knows them. Every
// field is optional and kept as the service writes it.
struct DmrStudentInfo {
    std::optional<QString> funding;        // how the studies are paid for
    std::optional<QString> budgetCategory; // the funding category
    std::optional<QString> diplomaAverage; // the average grade
    std::optional<QString> academicState;  // studying, on leave, …
    std::optional<QString> dateStart;
    std::optional<QString> dateFinish;

    bool operator==(const DmrStudentInfo &) const = default;
};

// The cabinet's study details of the signed-in student, with the last answer kept per owner
// under "student_info_extra" in the cabinet metadata store: a copy younger than five
// minutes is served without a request, an older one only when the service fails.
class DmrStudentInfoRepository {
public:
    static inline const QString kCacheKey = QStringLiteral("student_info_extra");
    static inline const QString kPath = QStringLiteral("/lkstudent/student/GetStudentInfo/");

    DmrStudentInfoRepository(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                             std::shared_ptr<SessionScope> scope);

    // The fresh saved copy, else the service's answer (saved before it is returned), else
    // any saved copy that is an object. Otherwise the service's failure; a failed write of
    // the new copy is "Не удалось сохранить данные на устройстве.". Throws
    // StaleSessionException without a session or when it ends meanwhile.
    QCoro::Task<DmrResult<DmrStudentInfo>> load();

    // Reads an answer or a saved copy: each field takes the first of its keys whose value is
    // not null, as text, trimmed; an empty text and "null" count as absent. Nothing or a
    // value that is not an object is "Профиль нового ЛКС вернул неполные данные.".
    static Result<DmrStudentInfo, DmrApiException> parse(const std::optional<Json> &value);
    // The saved form: an object with exactly the six field names, each a text or null.
    static Json toJson(const DmrStudentInfo &info);

private:
    std::shared_ptr<DmrApiClient> m_client;
    std::shared_ptr<DmrMetadataStore> m_store;
    std::shared_ptr<SessionScope> m_scope;
};

// The repository of the session; auto-disposed.
extern const state::Provider<DmrStudentInfoRepository> dmrStudentInfoRepositoryProvider;

} // namespace kelmor
