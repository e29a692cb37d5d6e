/*
 * Refreshes the signed-in student's record and answers questions about its photo.
 * fetchAndSaveProfile takes a snapshot of the session and joins or starts that generation's run;
 * guardedRefresh turns what the run throws into an error, and refreshProfile asks for the card,
 * the e-mails and, if due, a photo before it writes the record in one transaction. The session may
 * change during a co_await, so it is checked again before the store is read or written. The
 * repository and its runs share State, where fetchPhoto leaves the failure code that
 * photoFailureCode reads.
 */
#include "features/profile/profile_repository.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/session_scope.h"
#include "core/json/json.h"
#include "core/network/app_error_mapper.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/models/student_models.h"
#include "core/network/repository_support.h"
#include "core/network/university_repository.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/collection.h"
#include "core/time/scheduler.h"
#include "core/utils/student_photo.h"
#include "features/profile/profile_schema.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace kelmor {

using ProfileResult = Result<Unit, AppError>;

// Held by shared_ptr and copied into each run, so a refresh still has it when the repository
// itself is gone.
struct ProfileRepository::State {
    async::InFlight<qint64, ProfileResult> inFlight; // by session generation
    std::optional<QString> lastPhotoText;
    bool lastPhotoValid = false;
    std::optional<qint64> photoFailureGeneration;
    std::optional<QString> photoFailure;
};

namespace {

// Must be spelled exactly as safePhotoFailureCode builds it, stage, ": " and detail, or
// photoFailureMessage falls back to its general text.
const QString kIdentifierForbidden = QStringLiteral("identifier: HTTP 403");

QString ownerPath(const char *prefix, OwnerId owner)
{
    return QLatin1String(prefix) + owner.toString();
}

// The stored record of the owner; a record of another owner counts as none.
storage::StoreResult<std::optional<UserProfile>> storedProfile(storage::ObjectStore &store, OwnerId owner)
{
    auto found = store.collection<UserProfile>().get(owner.value());
    // Hiding a foreign record here keeps its e-mail, photo and tutorial flag out of the profile
    // that buildProfile makes. A failed read passes through as an error.
    if (found.isOk() && found.value() && found.value()->ownerStudentId != owner)
        return storage::StoreResult<std::optional<UserProfile>>::ok(std::nullopt);
    return found;
}

bool checkSavedPhoto(ProfileRepository::State &state, const std::optional<QString> &photo)
{
    // Stands before the memo, so an absent photo or a plain address does not push out the
    // remembered picture.
    if (!photo || !photo->startsWith(QLatin1String("data:image/")))
        return false;
    if (photo == state.lastPhotoText)
        return state.lastPhotoValid;
    state.lastPhotoText = photo;
    // Set before the tests, so that each early return below leaves a remembered refusal and the
    // same text is not examined again.
    state.lastPhotoValid = false;
    if (photo->size() > ProfileRepository::kMaxPhotoText)
        return false;
    // In "data:image/png;base64,QUJD" the marker is found at 14 and is 8 long, so the payload
    // starts at 22.
    const QLatin1String marker(";base64,");
    const qsizetype at = photo->indexOf(marker);
    if (at < 0)
        return false;
    const QByteArray encoded = photo->mid(at + marker.size()).toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    state.lastPhotoValid = StudentPhoto::decode(*decoded).has_value();
    return state.lastPhotoValid;
}

// The address of the list's first primary entry, else of its first entry.
std::optional<QString> chosenAddress(const std::vector<StudentEmail> &emails)
{
    for (const StudentEmail &email : emails) {
        if (email.primary)
            return email.emailAddr;
    }
    // The list must not be empty, as front() on an empty vector is undefined; refreshProfile tests
    // that before it calls.
    return emails.front().emailAddr;
}

struct EmailList {
    std::vector<StudentEmail> list;
    bool known = false; // the card or the e-mail list said which addresses there are
};

// The e-mail addresses: the card's own when it names any, else those of the e-mail list.
// Every failure of the list's request is ignored.
QCoro::Task<EmailList> fetchEmails(std::shared_ptr<ArdentaApiClient> client, OwnerId owner, StudentInfo card)
{
    EmailList emails;
    // An empty list in the card counts as an answer too; only an absent one leaves the question
    // open.
    emails.known = card.emails.has_value();
    std::vector<StudentEmail> listed;
    try {
        QCoro::Task<ApiResult> asking = client->get(ownerPath("/api/Email/", owner));
        const ApiResult answer = co_await std::move(asking);
        if (answer.isOk() && answer.value().statusCode == 200) {
            const std::optional<Json> body = json::parse(answer.value().body);
            if (body && body->is_array()) {
                ModelResult<std::vector<StudentEmail>> read = StudentEmail::listFromJson(*body);
                if (read.isOk()) {
                    listed = std::move(read).value();
                    // Set only once the list has been read. If the card is silent and this request
                    // fails, known stays false and refreshProfile keeps the stored address.
                    emails.known = true;
                }
            }
        }
    } catch (const std::exception &) {
        // Even a session change: the refresh checks its session right after.
    }
    if (card.emails && !card.emails->empty())
        emails.list = *card.emails;
    else
        emails.list = std::move(listed);
    co_return emails;
}

// A photo of the student, from the university or else from the cabinet; nothing when
// neither gives one, with the reason left in the state's failure code. A session that ends
// throws.
QCoro::Task<std::optional<QString>> fetchPhoto(ProfileRepository::Dependencies deps,
                                               std::shared_ptr<ProfileRepository::State> state, SessionSnapshot snapshot,
                                               QString studentNumber)
{
    const SessionScope &scope = *deps.scope;
    // Marked and cleared before the first request, so the code of an earlier attempt ends when
    // this one starts, and a success leaves none.
    state->photoFailureGeneration = snapshot.generation();
    state->photoFailure.reset();

    std::optional<QString> photo;
    try {
        QCoro::Task<ApiResult> asking = deps.client->get(ownerPath("/api/Files/GetStudentPhoto/", snapshot.owner()));
        const ApiResult answer = co_await std::move(asking);
        // The wait may outlast the session, so in this function a check follows each co_await
        // before its answer is used.
        scope.ensureCurrent(snapshot);
        if (answer.isOk() && answer.value().statusCode == 200) {
            QCoro::Task<std::optional<StudentPhoto>> preparing = StudentPhoto::prepare(answer.value().body);
            const std::optional<StudentPhoto> prepared = co_await std::move(preparing);
            scope.ensureCurrent(snapshot);
            if (prepared)
                photo = prepared->dataUri();
        }
    } catch (const StaleSessionException &) {
        // Passed on ahead of the general handler, so that the end of the session stops the refresh
        // instead of counting as a missing photo and sending it to the cabinet.
        throw;
    } catch (const std::exception &) {
        // The university has no photo to give: the cabinet is asked next.
    }
    if (photo)
        co_return photo;

    scope.ensureCurrent(snapshot);
    QCoro::Task<bool> loading = deps.client->ensureCredentialsLoaded();
    const bool loaded = co_await std::move(loading);
    scope.ensureCurrent(snapshot);
    const std::optional<QString> login = deps.client->login();
    const std::optional<QString> password = deps.client->password();
    if (!loaded || !login || login->isEmpty() || !password || password->isEmpty()) {
        state->photoFailure = QStringLiteral("identity: unavailable");
        co_return std::nullopt;
    }
    try {
        const std::shared_ptr<SessionScope> checked = deps.scope;
        std::function<void()> checkpoint = [checked, snapshot]() { checked->ensureCurrent(snapshot); };
        QCoro::Task<DmrPhotoResult<StudentPhoto>> fetching =
            deps.photoClient->fetch(std::move(checkpoint), *login, *password, studentNumber);
        const DmrPhotoResult<StudentPhoto> fetched = co_await std::move(fetching);
        scope.ensureCurrent(snapshot);
        if (fetched.isOk())
            co_return fetched.value().dataUri();
        state->photoFailure = ProfileRepository::safePhotoFailureCode(fetched.error());
    } catch (const StaleSessionException &) {
        throw;
    } catch (const std::exception &error) {
        // An error may arrive after the session has ended. Without this check its code could be
        // stored under the generation of a newer attempt, which shares the same state.
        scope.ensureCurrent(snapshot);
        state->photoFailure = ProfileRepository::safePhotoFailureCode(error);
    }
    co_return std::nullopt;
}

// Starts from a fresh record, so what the card no longer names disappears instead of keeping its
// old value. The id is the owner's number, the key by which storedProfile looks it up.
UserProfile buildProfile(OwnerId owner, const StudentInfo &card, const std::optional<UserProfile> &previous)
{
    UserProfile profile;
    profile.id = owner.value();
    profile.ownerStudentId = owner;
    profile.studentNumber = card.studentNumber.value_or(QString());
    profile.lastName = card.lastName;
    profile.firstName = card.firstName;
    profile.middleName = card.middleName;
    profile.faculty = card.facultyName;
    profile.kafedra = card.kafedraName;
    profile.specialty = card.specializationName;
    profile.specialtyCode = card.specializationShifr;
    profile.qualification = card.qualificationName;
    profile.studyForm = card.studyFormName;
    profile.studyFormTypeName = card.studyFormTypeName;
    profile.standardName = card.standardName;
    profile.group = card.groupName;
    profile.academicStatus = card.academicStateName;
    if (card.courseNum)
        profile.course = QString::number(*card.courseNum);
    profile.courseNum = card.courseNum;
    profile.semestrNum = card.semestrNum;
    profile.studyDurationYears = card.studyDurationYears;
    profile.studyDurationMonth = card.studyDurationMonth;
    // These values do not come from the card. A new field of that kind must be copied here too, or
    // each refresh resets it.
    if (previous) {
        profile.email = previous->email;
        profile.photoUrl = previous->photoUrl;
        profile.photoFetchedAt = previous->photoFetchedAt;
        profile.photoLastAttemptAt = previous->photoLastAttemptAt;
        profile.wasTutorialShown = previous->wasTutorialShown;
    }
    return profile;
}

// The steps of a refresh. Failures of the session and of the client throw.
QCoro::Task<ProfileResult> refreshProfile(ProfileRepository::Dependencies deps,
                                          std::shared_ptr<ProfileRepository::State> state, SessionSnapshot snapshot,
                                          bool retryMissingPhoto)
{
    const OwnerId owner = snapshot.owner();
    const SessionScope &scope = *deps.scope;

    QCoro::Task<ApiResult> asking = deps.client->get(ownerPath("/api/Student/GetInfo/", owner));
    const ApiResult answer = co_await std::move(asking);
    if (answer.isError())
        co_return ProfileResult::fail(repository_support::unknownRefreshFailure(answer.error()));
    if (answer.value().statusCode != 200)
        co_return ProfileResult::fail(
            AppError::network(QStringLiteral("Ошибка сети: ") + QString::number(answer.value().statusCode)));
    const Result<Json, ApiFailure> body = repository_support::decodeJsonBody(answer.value());
    if (body.isError())
        co_return ProfileResult::fail(repository_support::unknownRefreshFailure(body.error()));
    if (!body.value().is_object())
        co_return ProfileResult::fail(
            repository_support::unknownRefreshFailure(JsonModelError::typeError(QString(), QStringLiteral("expected object")).toString()));
    const ModelResult<StudentInfo> read = StudentInfo::fromJson(body.value());
    if (read.isError())
        co_return ProfileResult::fail(repository_support::unknownRefreshFailure(read.error().toString()));
    const StudentInfo card = read.value();

    QCoro::Task<EmailList> listing = fetchEmails(deps.client, owner, card);
    const EmailList emails = co_await std::move(listing);

    // fetchEmails swallows a change of session, so it is caught here, before the store is touched.
    scope.ensureCurrent(snapshot);
    if (!deps.store)
        co_return ProfileResult::fail(
            appErrorFromStoreError(storage::StoreError::state(QStringLiteral("The store is not open"))));
    storage::ObjectStore &store = *deps.store;
    // This reading only decides whether a photo is due; the transaction reads the record again,
    // for it can change while the photo is fetched.
    const storage::StoreResult<std::optional<UserProfile>> reading = storedProfile(store, owner);
    scope.ensureCurrent(snapshot);
    if (reading.isError())
        co_return ProfileResult::fail(appErrorFromStoreError(reading.error()));
    const std::optional<UserProfile> stored = reading.value();
    // Taken before the photo is fetched, so the pause counts from the start of the attempt and
    // both photo times agree.
    const DateTime now = deps.scheduler->now();

    // With no valid photo and a last attempt 20 minutes ago, an automatic refresh skips the photo
    // while retryMissingPhoto still asks for it; after 60 minutes both ask. A valid stored photo
    // rules out both.
    const bool attempt = !checkSavedPhoto(*state, stored ? stored->photoUrl : std::nullopt)
        && (retryMissingPhoto || !ProfileRepository::recent(stored ? stored->photoLastAttemptAt : std::nullopt, now));
    std::optional<QString> photo;
    if (attempt) {
        QCoro::Task<std::optional<QString>> fetching =
            fetchPhoto(deps, state, snapshot, card.studentNumber.value_or(QString()));
        photo = co_await std::move(fetching);
    }

    scope.ensureCurrent(snapshot);
    const auto written = store.writeTxn([&]() -> storage::StoreResult<Unit> {
        scope.ensureCurrent(snapshot);
        const storage::StoreResult<std::optional<UserProfile>> before = storedProfile(store, owner);
        scope.ensureCurrent(snapshot);
        if (before.isError())
            return storage::StoreResult<Unit>::fail(before.error());
        const std::optional<UserProfile> &previous = before.value();
        UserProfile profile = buildProfile(owner, card, previous);
        if (photo) {
            profile.photoUrl = photo;
            profile.photoFetchedAt = now;
        }
        // A failed attempt is recorded as well; that is what holds back the next automatic one.
        if (attempt)
            profile.photoLastAttemptAt = now;
        // Three cases: a named address replaces the old one, a known but empty list clears it, and
        // an unknown list keeps what buildProfile copied.
        if (!emails.list.empty())
            profile.email = chosenAddress(emails.list);
        else if (emails.known || !previous)
            profile.email.reset();
        const storage::Collection<UserProfile> profiles = store.collection<UserProfile>();
        // The deletion and the put belong to one transaction, so when the put fails, the returned
        // error gives up the deletion too and the old record stays.
        if (auto deleted = profiles.deleteById(owner.value()); deleted.isError())
            return storage::StoreResult<Unit>::fail(deleted.error());
        if (auto put = profiles.put(profile); put.isError())
            return storage::StoreResult<Unit>::fail(put.error());
        return storage::storeOk();
    });
    if (written.isError())
        co_return ProfileResult::fail(appErrorFromStoreError(written.error()));
    co_return ProfileResult::ok(Unit{});
}

// Callers that share a run all receive its result, so exceptions are caught here and leave as an
// error value, built by the one co_return at the end.
QCoro::Task<ProfileResult> guardedRefresh(ProfileRepository::Dependencies deps,
                                          std::shared_ptr<ProfileRepository::State> state, SessionSnapshot snapshot,
                                          bool retryMissingPhoto)
{
    QString failure;
    try {
        QCoro::Task<ProfileResult> refreshing = refreshProfile(std::move(deps), std::move(state), snapshot, retryMissingPhoto);
        ProfileResult result = co_await std::move(refreshing);
        co_return result;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        // Something other than a std::exception has no text to carry, so it is reported before the
        // result says just "Unknown error".
        async::reportCaughtFailure(QStringLiteral("[Profile] refresh"));
        failure = QStringLiteral("Unknown error");
    }
    co_return ProfileResult::fail(repository_support::unknownRefreshFailure(failure));
}

// These words can reach the student through photoFailureMessage, so the list is closed. A stage
// missing from it is shown as "transport".
bool isKnownStage(const QString &stage)
{
    static const QStringList stages{
        QStringLiteral("identity"),       QStringLiteral("authorization"), QStringLiteral("identifier"),
        QStringLiteral("credentials"),    QStringLiteral("authentication"), QStringLiteral("resume"),
        QStringLiteral("callback"),       QStringLiteral("token"),          QStringLiteral("profile"),
        QStringLiteral("photo"),          QStringLiteral("transport"),      QStringLiteral("origin"),
    };
    return stages.contains(stage);
}

} // namespace

ProfileRepository::ProfileRepository(Dependencies dependencies)
    : m_deps(std::move(dependencies))
    , m_state(std::make_shared<State>())
{
}

QCoro::Task<ProfileResult> ProfileRepository::fetchAndSaveProfile(bool retryMissingPhoto)
{
    const std::optional<SessionSnapshot> current = m_deps.scope->currentSnapshot();
    if (!current)
        co_return ProfileResult::fail(AppError::auth(QStringLiteral("Требуется авторизация")));
    const SessionSnapshot snapshot = *current;
    // The run captures copies of the dependencies and the state, not this, so it can outlive the
    // repository.
    const Dependencies deps = m_deps;
    const std::shared_ptr<State> state = m_state;
    // A second caller gets the running refresh and its own lambda goes unused: if the run started
    // with false, a call with true does not force a photo. Another session has another generation
    // and so its own run.
    const async::SharedTask<ProfileResult> running =
        state->inFlight.join(snapshot.generation(), [deps, state, snapshot, retryMissingPhoto]() {
            return guardedRefresh(deps, state, snapshot, retryMissingPhoto);
        });
    ProfileResult result = co_await running;
    co_return result;
}

std::optional<QString> ProfileRepository::photoFailureCode() const
{
    const std::optional<SessionSnapshot> current = m_deps.scope->currentSnapshot();
    // An empty generation, before the first attempt, differs from every number and gives nothing,
    // as does a code left by an earlier session.
    if (!current || m_state->photoFailureGeneration != current->generation())
        return std::nullopt;
    return m_state->photoFailure;
}

std::optional<QString> ProfileRepository::photoFailureMessage() const
{
    const std::optional<QString> code = photoFailureCode();
    if (!code)
        return std::nullopt;
    if (*code == kIdentifierForbidden)
        return QStringLiteral("Фото пока недоступно: профиль не найден в новом ЛКС.");
    return QStringLiteral("Фото не загрузилось (") + *code + QStringLiteral("). Попробуйте позднее.");
}

bool ProfileRepository::hasSavedPhoto(const std::optional<QString> &photo) const
{
    return checkSavedPhoto(*m_state, photo);
}

bool ProfileRepository::recent(const std::optional<DateTime> &lastAttempt, const DateTime &now)
{
    // 59 minutes is recent, exactly 60 is not. The isAfter test is needed because a time in the
    // future gives a negative difference, which would pass the comparison and hold back attempts
    // until the clock caught up.
    return lastAttempt && !lastAttempt->isAfter(now) && now.difference(*lastAttempt) < kPhotoRetryPause;
}

QString ProfileRepository::safePhotoFailureCode(const DmrPhotoFailure &failure)
{
    if (const auto *transport = std::get_if<TransportError>(&failure)) {
        return transport->type == TransportError::Type::timeout ? QStringLiteral("transport: timeout")
                                                                : QStringLiteral("transport: unavailable");
    }
    const DmrPhotoException &refusal = std::get<DmrPhotoException>(failure);
    static const QRegularExpression httpStatus(QStringLiteral("^HTTP [1-5][0-9]{2}$"));
    const QString stage = isKnownStage(refusal.stage) ? refusal.stage : QStringLiteral("transport");
    // The detail is used only as a bare status: "HTTP 403" at stage "identifier" gives
    // "identifier: HTTP 403", while "HTTP 99" becomes "unavailable".
    const QString detail = httpStatus.match(refusal.detail).hasMatch() ? refusal.detail : QStringLiteral("unavailable");
    return stage + QStringLiteral(": ") + detail;
}

QString ProfileRepository::safePhotoFailureCode(const std::exception &)
{
    return QStringLiteral("transport: unavailable");
}

const state::Provider<ProfileRepository> profileRepositoryProvider = state::sessionScoped(state::Provider<ProfileRepository>{
    QStringLiteral("profileRepositoryProvider"),
    [](state::ProviderContainer &c) {
        // The braces below fill Dependencies by position, so they must follow the order of its
        // fields.
        university_repository_detail::References refs = university_repository_detail::referencesOf(c);
        return std::make_shared<ProfileRepository>(ProfileRepository::Dependencies{
            std::move(refs.client), std::move(refs.store), std::move(refs.scope), c.read(dmrStudentPhotoClientProvider),
            c.read(schedulerProvider)});
    },
    false,
});

} // namespace kelmor
