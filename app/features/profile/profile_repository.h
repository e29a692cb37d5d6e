#pragma once

#include "core/async/shared_task.h"
#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"
#include "features/dmr/dmr_student_photo_client.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace kelmor {

class ArdentaApiClient;
class Scheduler;
class SessionScope;
namespace storage {
class ObjectStore;
}

// The signed-in student's card in the local store: one UserProfile per owner, its id the
// owner's student id. A refresh reads the card and the e-mail addresses from the university
// API, obtains a photo while none is stored (the university's, else the cabinet's through
// its sign-in) and replaces the owner's record in one transaction. Screens watch the
// record; the cabinet client reads its record-book number to sign in.
//
// A missing photo is tried again by automatic refreshes at most once an hour; a refresh
// that asks for it tries at once. Once a valid photo is stored none is fetched again.
class ProfileRepository {
public:
    struct Dependencies {
        std::shared_ptr<ArdentaApiClient> client;
        std::shared_ptr<storage::ObjectStore> store;
        std::shared_ptr<SessionScope> scope;
        std::shared_ptr<DmrStudentPhotoClient> photoClient;
        std::shared_ptr<Scheduler> scheduler; // the clock
    };

    // A stored photo longer than this is not looked at.
    static constexpr qsizetype kMaxPhotoText = 11'184'938;
    // An attempt at a missing photo counts as recent this long.
    static constexpr Duration kPhotoRetryPause = std::chrono::hours(1);

    explicit ProfileRepository(Dependencies dependencies);

    // Refreshes the owner's record. Calls of one session generation share the running
    // refresh, whatever their flag. Never throws: without a session
    // AppError::auth("Требуется авторизация"); a card answered with another success status
    // than 200 AppError::network("Ошибка сети: <status>"); an AuthApiException
    // AppError::auth("Требуется авторизация: <message>"); a refusal of the store
    // AppError::storage; anything else (a failed card request, a malformed card, a session
    // that ended) AppError::network("Неизвестная сетевая ошибка: <error>"). An error writes
    // nothing. Photo and e-mail failures never fail the refresh.
    QCoro::Task<Result<Unit, AppError>> fetchAndSaveProfile(bool retryMissingPhoto = false);

    // Completes once the owner's card has been answered in the current session: at once
    // when a refresh of this session has stored it, else with the running refresh or a new
    // one, whatever it answers. What waits for the record book waits here.
    QCoro::Task<> cardAnswered();

    // The failure code of the last photo attempt, while the session generation that made it
    // is current: "identity: unavailable", "transport: timeout", "<stage>: HTTP <status>", …
    std::optional<QString> photoFailureCode() const;
    // The code as a message for the student, or nothing without a code.
    std::optional<QString> photoFailureMessage() const;

    // Whether `photo` is a stored photo the application accepts: a "data:image/…;base64,"
    // text whose picture decodes. The last text checked is remembered with its answer.
    bool hasSavedPhoto(const std::optional<QString> &photo) const;
    // Whether an attempt at `lastAttempt` lies less than an hour before `now`; an attempt
    // in the future is not recent.
    static bool recent(const std::optional<DateTime> &lastAttempt, const DateTime &now);
    // The failure code of a cabinet photo run: fixed words and a status number only.
    static QString safePhotoFailureCode(const DmrPhotoFailure &failure);
    // The code of any other error of the cabinet attempt: "transport: unavailable".
    static QString safePhotoFailureCode(const std::exception &error);

    struct State; // the shared in-flight runs, the photo memo and the failure code

private:
    Dependencies m_deps;
    std::shared_ptr<State> m_state;
};

// The profile repository of the session; auto-disposed. Its read throws while the store is
// not open.
extern const state::Provider<ProfileRepository> profileRepositoryProvider;

} // namespace kelmor
