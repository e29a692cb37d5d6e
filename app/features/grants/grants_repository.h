#pragma once

#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "features/grants/grants_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace kelmor {

struct ApiGrant;
struct ApiGrantPayment;
struct ApiPGASRequestPeriodAndRequest;

// The student's scholarships: the assignments, the payments and the ПГАС periods with the
// student's own request, asked for together and stored in their three collections. The
// grants screen and the sync run read the stored rows, never the result.
class GrantsRepository : public UniversityRepository {
public:
    using UniversityRepository::UniversityRepository;

    // Never throws. The three lists are requested at once; each one that arrives (200, an
    // array of objects the readers accept) replaces the owner's rows of its collection,
    // all in one transaction; one that fails leaves its rows as they are and its failure
    // is recorded. The first failure recorded (the first failing request to finish) is
    // the result. Any other failure (no session, a session that changed meanwhile) writes
    // nothing and is the network error "Ошибка загрузки стипендий: <failure>"; a refusal
    // of the store is its storage error.
    QCoro::Task<Result<Unit>> fetchAndSaveGrants();

    // The date before "T" at local midnight; nothing for an empty text, a text that is not
    // a date and a year before 2000 (the server's "not set").
    static std::optional<DateTime> parseDate(const std::optional<QString> &text);

    // The stored rows of one answer, in its order. A grant whose status is exactly
    // "Претендент" is no assignment; a grant without a type id takes its 1-based position in
    // the whole answer. A ПГАС period without a direction and without a request status is
    // dropped.
    static QList<GrantAssignment> toAssignments(const std::vector<ApiGrant> &grants, OwnerId owner);
    static QList<GrantPayment> toPayments(const std::vector<ApiGrantPayment> &payments, OwnerId owner);
    static QList<GrantCandidate> toCandidates(const std::vector<ApiPGASRequestPeriodAndRequest> &periods,
                                              OwnerId owner);
};

// A new repository per read; its read throws while the local store is not open yet.
extern const state::Provider<GrantsRepository> grantsRepositoryProvider;

} // namespace kelmor
