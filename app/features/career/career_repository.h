#pragma once

#include "core/json/json.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"
#include "features/dmr/dmr_identity.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelmor {

class DmrApiClient;
class DmrMetadataStore;
class SessionScope;

// One specialty of the career office, as the cabinet sent it.
struct CareerSpecialty {
    QString id;       // may be empty (a specialty added while the cabinet's list could not be read)
    int category = 0; // 0 when the cabinet sent none
    QString name;

    bool operator==(const CareerSpecialty &) const = default;
};

// The student's employment status (0: not chosen, 1 to 3: careerStatusLabels) and
// specialties, in the cabinet's order.
struct CareerProfile {
    int status = 0;
    QList<CareerSpecialty> specialties;

    bool operator==(const CareerProfile &) const = default;
};

// The statuses the student can choose, for 1, 2 and 3.
QStringList careerStatusLabels();
// The categories of a new specialty, for 1, 2 and 3.
QStringList careerCategoryLabels();
// The label of a category; "Категория не указана" for any but 1 to 3.
QString careerCategoryLabel(int category);

// The career office of the student cabinet: the employment status and the specialties,
// with the owner's last profile kept under "career_profile" in the cabinet's value store
// and answered whenever the cabinet cannot be read, whatever its age. Keeps nothing in
// memory. Every call throws StaleSessionException without a session or when it ends
// meanwhile; other failures are values.
class CareerRepository {
public:
    static inline const QString kCacheKey = QStringLiteral("career_profile");
    static inline const QString kProfilePath = QStringLiteral("/lkstudent/employment-profile");
    static inline const QString kStatusPath = QStringLiteral("/lkstudent/employment-profile/status");
    static inline const QString kSpecialtiesPath = QStringLiteral("/lkstudent/employment-profile/specialties");
    static constexpr int kMaxNameLength = 200;

    CareerRepository(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                     std::shared_ptr<SessionScope> scope);

    // The cabinet's profile, saved for the owner before it is returned; the saved copy
    // when the request or its reading fails and a copy exists, the failure otherwise.
    // `shown`, when given, receives the saved copy, when there is one, before the cabinet is
    // asked: a page shows it while a slow cabinet answers.
    QCoro::Task<DmrResult<CareerProfile>> loadProfile(std::function<void(const CareerProfile &)> shown = {});

    // Sets the status (1 to 3, else "Недопустимый статус занятости." without a request)
    // and answers the profile read after it. When that read fails, the saved copy with
    // the new status answers and becomes the saved copy: a write the cabinet took is
    // never shown as undone.
    QCoro::Task<DmrResult<CareerProfile>> setStatus(int status);

    // Adds a specialty of the category (1 to 3) with the name without outer spaces (1 to
    // 200 characters); otherwise "Проверьте название и категорию специальности." without
    // a request. Answers the profile read after it, or, when that read fails, the saved
    // copy with the specialty appended (its id empty), saved as well.
    QCoro::Task<DmrResult<CareerProfile>> addSpecialty(int category, QString name);

    // Reads an answer or a saved copy: an object whose "status" is a number (cut to a whole
    // number; 0 when absent or null) and whose "specialties", when an array, gives one
    // specialty per object element. Anything else is "Центр карьеры вернул неполные данные.".
    static Result<CareerProfile, DmrApiException> parse(const std::optional<Json> &value);
    // The saved form: {"status", "specialties": [{"id", "category", "name"}, …]}.
    static Json toJson(const CareerProfile &profile);

private:
    std::shared_ptr<DmrApiClient> m_client;
    std::shared_ptr<DmrMetadataStore> m_store;
    std::shared_ptr<SessionScope> m_scope;
};

// The repository of the session, over its cabinet client and value store; auto-disposed.
extern const state::Provider<CareerRepository> careerRepositoryProvider;

} // namespace kelmor
