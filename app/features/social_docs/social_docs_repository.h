#pragma once

#include "core/network/app_error.h"
#include "core/network/university_repository.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "features/social_docs/social_docs_schema.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kelmor {

struct ApiSocialRequest;

// The decisions on the student's social scholarship and material aid, asked for as the
// student's social requests and kept per owner in two collections. The social documents
// screen and the sync run read the stored rows, never the result.
class SocialDocsRepository : public UniversityRepository {
public:
    using UniversityRepository::UniversityRepository;

    // Never throws. GET "/api/SocialRequest/<owner>"; an answer of 200 holding an array of
    // objects replaces both of the owner's lists in one transaction (an empty array clears
    // them). Another 2xx status is the network error "Ошибка сети: <status>"; a refused
    // token the client could not renew is its auth error, so the screen can ask for the
    // sign-in; every other failure writes nothing and is the network error
    // "Ошибка загрузки соцдокументов: <failure>".
    QCoro::Task<Result<Unit>> fetchAndSaveSocialDocs();

    // The date before "T" at local midnight; nothing for a missing or empty text and for
    // one that is not a date.
    static std::optional<DateTime> parseDate(const std::optional<QString> &text);

    // The rows of one answer, in its order: "IsSocial" true goes to the scholarships,
    // false or missing to material aid.
    static std::pair<QList<SocialScholarship>, QList<MaterialAid>>
    toRows(const std::vector<ApiSocialRequest> &requests, OwnerId owner);
};

// A new repository per read; its read throws while the local store is not open yet.
extern const state::Provider<SocialDocsRepository> socialDocsRepositoryProvider;

} // namespace kelmor
