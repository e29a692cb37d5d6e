// The profile repository over real HTTP against the fake university API and the fake
// cabinet, with the store in a temporary directory and fake time.

#include "features/profile/profile_repository.h"

#include "core/async/stale_session_exception.h"
#include "core/network/transport_error.h"
#include "core/utils/student_photo.h"
#include "profile_session.h"
#include "support/owner_ids.h"
#include "support/printers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>

using namespace kelmor;
using kelmor::testing::kStudent;
using kelmor::testing::ProfileSession;
using kelmor::testing::runTask;
using kelmor::testing::StartedTask;
using Answer = kelmor::sandbox::ArdentaFake::Answer;
using Step = kelmor::sandbox::DmrIdentityFake::Step;
using namespace std::chrono_literals;

namespace {

const std::string kCardPath = "/api/Student/GetInfo/48213";
const std::string kEmailPath = "/api/Email/48213";
const std::string kPhotoPath = "/api/Files/GetStudentPhoto/48213";
const std::string kCabinetPhotoPath = "/lkstudent/studperson/GetStudPersonPhoto/";
// The address in the fixture card, expected when a test leaves the card's e-mail list alone.
const QString kPrimary = QStringLiteral("sokolova.av@stud.kelmor-univ.example");

using ProfileResult = Result<Unit, AppError>;

// The instant alone, however the store hands the time back.
std::optional<std::int64_t> instant(const std::optional<DateTime> &time)
{
    if (!time)
        return std::nullopt;
    return time->microsecondsSinceEpoch();
}

// Keeps one session and one repository per test. What a repository remembers between refreshes,
// such as a running refresh or the last photo failure, is visible only because the tests keep
// calling the same instance.
class ProfileRepositoryTest : public ::testing::Test {
protected:
    // Created at first use, so a test can arrange the store and the servers before the repository
    // exists.
    std::shared_ptr<ProfileRepository> repository()
    {
        if (!m_repository)
            m_repository = session.container->read(profileRepositoryProvider);
        return m_repository;
    }

    // Runs one refresh to its end. Tests in which something has to happen while a refresh is still
    // running start it through StartedTask instead.
    ProfileResult refresh(bool retryMissingPhoto = false)
    {
        return runTask(repository()->fetchAndSaveProfile(retryMissingPhoto));
    }

    // A record of the owner as an earlier refresh left it.
    static UserProfile previous()
    {
        // The photo and the time of the last attempt stay unset, so a refresh after this record
        // tries for a photo without being asked.
        UserProfile row;
        row.id = kStudent;
        row.ownerStudentId = kelmor::testing::ownerOf(kStudent);
        row.studentNumber = QStringLiteral("22-0417");
        row.lastName = QStringLiteral("Соколова");
        // Differs from the addresses the servers give, so a test can tell a kept address from a
        // fetched one.
        row.email = QStringLiteral("old@mail.example");
        // The card knows nothing of this flag; it survives a refresh only if the repository
        // carries it over.
        row.wasTutorialShown = true;
        return row;
    }

    std::size_t universityPhotoRequests() const { return ProfileSession::requestsTo(session.universityService, kPhotoPath); }
    std::size_t cabinetPhotoRequests() const
    {
        return ProfileSession::requestsTo(session.cabinetService, kCabinetPhotoPath);
    }

    // Fake time, which stands still during a refresh here, so stamps can be compared with it
    // exactly.
    DateTime now() const { return session.scheduler->now(); }

    // Declared before the repository and therefore destroyed after it.
    ProfileSession session;

private:
    std::shared_ptr<ProfileRepository> m_repository;
};

std::string cardWith(const std::function<void(nlohmann::ordered_json &)> &change)
{
    // The fixture is parsed anew at each call, so a change made for one answer does not leak into
    // the next.
    auto card = nlohmann::ordered_json::parse(sandbox::readFixture("ardenta/student_info.json"));
    change(card);
    return card.dump();
}

} // namespace

// The first refresh meets an old record and a complete card; the second meets a card with two
// fields missing. Together they show which fields follow the card, even into emptiness, and which
// are carried over.
TEST_F(ProfileRepositoryTest, SavesTheCardWithTheUniversityPhotoAndKeepsWhatTheStudentSaw)
{
    session.put(previous());
    ASSERT_TRUE(refresh());

    const std::optional<UserProfile> row = session.stored();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ownerStudentId, kelmor::testing::ownerOf(kStudent));
    EXPECT_EQ(*row->studentNumber, QStringLiteral("22-0417"));
    EXPECT_EQ(row->lastName, QStringLiteral("Соколова"));
    EXPECT_EQ(row->firstName, QStringLiteral("Анна"));
    EXPECT_EQ(row->middleName, QStringLiteral("Викторовна"));
    EXPECT_EQ(row->faculty, QStringLiteral("Институт информационных технологий и анализа данных"));
    EXPECT_EQ(row->kafedra, QStringLiteral("Кафедра вычислительной техники"));
    EXPECT_EQ(row->specialty, QStringLiteral("Информатика и вычислительная техника"));
    EXPECT_EQ(row->specialtyCode, QStringLiteral("09.03.01"));
    EXPECT_EQ(row->qualification, QStringLiteral("Бакалавр"));
    EXPECT_EQ(row->studyForm, QStringLiteral("Очная"));
    EXPECT_EQ(row->studyFormTypeName, QStringLiteral("Очная"));
    EXPECT_EQ(row->standardName, QStringLiteral("ФГОС ВО 3++"));
    EXPECT_EQ(row->group, QStringLiteral("ИВТ-22-1"));
    EXPECT_EQ(row->academicStatus, QStringLiteral("Обучается"));
    EXPECT_EQ(row->course, QStringLiteral("3"));
    EXPECT_EQ(row->courseNum, 3);
    EXPECT_EQ(row->semestrNum, 5);
    EXPECT_EQ(row->studyDurationYears, 4);
    EXPECT_EQ(row->studyDurationMonth, 0);
    EXPECT_EQ(row->email, kPrimary);
    EXPECT_EQ(row->photoUrl, ProfileSession::universityPhoto());
    EXPECT_EQ(instant(row->photoFetchedAt), instant(now()));
    // A successful photo sets both stamps; a failed one sets only the time of the attempt.
    EXPECT_EQ(instant(row->photoLastAttemptAt), instant(now()));
    EXPECT_TRUE(row->wasTutorialShown) << "carried from the record before";
    // The cabinet is a fallback, so a usable university photo leaves it unasked.
    EXPECT_EQ(cabinetPhotoRequests(), 0u);
    EXPECT_EQ(repository()->photoFailureCode(), std::nullopt);
    EXPECT_EQ(repository()->photoFailureMessage(), std::nullopt);

    // A card without a record book or a course keeps an empty record book and no course.
    session.university->answerWith("GET", kCardPath, Answer::of(200, cardWith([](auto &card) {
                                                                    card.erase("StudentNumber");
                                                                    card.erase("CourseNum");
                                                                })));
    ASSERT_TRUE(refresh());
    // The record held 22-0417 after the first refresh, so the empty text proves that a missing
    // field overwrites the stored one.
    EXPECT_EQ(*session.stored()->studentNumber, QString());
    // The course text comes from the course number: 3 gave "3" above, and without the number
    // nothing is left of it.
    EXPECT_EQ(session.stored()->course, std::nullopt);
    EXPECT_EQ(session.stored()->photoUrl, ProfileSession::universityPhoto()) << "the stored photo stays";
}

TEST_F(ProfileRepositoryTest, CallsOfOneGenerationShareOneRefresh)
{
    // Tried a little while ago: only a refresh that asks for the photo tries again.
    UserProfile before = previous();
    // Ten minutes in microseconds, well within the hour during which a photo is not tried again
    // unasked.
    before.photoLastAttemptAt = DateTime::fromMicrosecondsSinceEpoch(now().microsecondsSinceEpoch() - 10 * 60'000'000LL);
    session.put(before);

    // Both calls start before either result is awaited; waiting for the first one here would leave
    // nothing for the second to join.
    StartedTask<ProfileResult> first(repository()->fetchAndSaveProfile());
    StartedTask<ProfileResult> second(repository()->fetchAndSaveProfile(true));
    EXPECT_TRUE(first.result());
    EXPECT_TRUE(second.result());
    EXPECT_EQ(universityPhotoRequests(), 0u) << "the second call joined the first, whose flag holds";
    EXPECT_EQ(ProfileSession::requestsTo(session.universityService, kCardPath), 1u);

    // The same flag that had no effect on the joined call now counts: it overrides the pause, so
    // the photo is requested although the last attempt is ten minutes old.
    EXPECT_TRUE(refresh(true));
    EXPECT_EQ(universityPhotoRequests(), 1u) << "a finished refresh is not shared";
    EXPECT_EQ(ProfileSession::requestsTo(session.universityService, kCardPath), 2u);
}

// The rows cross three questions: is the stored photo valid, how long ago was the last attempt,
// and did the caller ask. A valid photo settles it alone; otherwise a request or an attempt that
// is not recent leads to a new try.
TEST_F(ProfileRepositoryTest, AMissingPhotoIsTriedAtMostHourlyUnlessAskedAndAValidOneNeverAgain)
{
    const QString valid = ProfileSession::universityPhoto();
    // The signs @ are outside the base64 alphabet, so the text cannot be decoded.
    const QString brokenBase64 = QStringLiteral("data:image/jpeg;base64,@@not base64@@");
    // This one decodes without trouble, but the bytes are plain text, so the rule has to look at
    // the content as well.
    const QString notAPicture = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(QByteArray("plain text").toBase64());
    const struct {
        const char *name;
        std::optional<QString> photo;
        std::optional<Duration> attemptedAgo; // negative: in the future
        bool retry;
        bool attempts;
    } rows[] = {
        {"a valid photo", valid, std::nullopt, false, false},
        {"a valid photo, asked for", valid, std::nullopt, true, false},
        {"never tried", std::nullopt, std::nullopt, false, true},
        {"tried 59 minutes ago", std::nullopt, 59min, false, false},
        {"tried 59 minutes ago, asked for", std::nullopt, 59min, true, true},
        {"tried 61 minutes ago", std::nullopt, 61min, false, true},
        {"tried 61 minutes ago, asked for", std::nullopt, 61min, true, true},
        {"an attempt in the future", std::nullopt, -30min, false, true},
        {"broken base64 tried 59 minutes ago", brokenBase64, 59min, false, false},
        {"broken base64 tried 61 minutes ago", brokenBase64, 61min, false, true},
        {"no picture behind the base64", notAPicture, std::nullopt, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new record per row, because the refresh of the row before may have stored a photo and
        // a stamp.
        UserProfile before = previous();
        before.photoUrl = row.photo;
        // Without a value the stamp stays empty, which means never tried. A negative value is
        // subtracted too and lands ahead of now: -30 minutes gives half an hour in the future.
        if (row.attemptedAgo)
            before.photoLastAttemptAt = DateTime::fromMicrosecondsSinceEpoch(now().microsecondsSinceEpoch()
                                                                             - row.attemptedAgo->count());
        session.put(before);
        // The counts below belong to this row alone.
        session.clearRequests();

        ASSERT_TRUE(refresh(row.retry));
        const UserProfile after = *session.stored();
        EXPECT_EQ(universityPhotoRequests(), row.attempts ? 1u : 0u);
        // Without an attempt the stored text stays as it was, even when it is broken: the base64
        // tried 59 minutes ago is still there afterwards.
        EXPECT_EQ(after.photoUrl, row.attempts ? std::optional<QString>(valid) : row.photo);
        // The stamp moves to now only with an attempt, so skipped refreshes do not prolong the
        // pause.
        EXPECT_EQ(instant(after.photoLastAttemptAt), instant(row.attempts ? std::optional<DateTime>(now()) : before.photoLastAttemptAt));
    }
}

TEST_F(ProfileRepositoryTest, TheStoredPhotoRuleAndTheRetryPause)
{
    const std::shared_ptr<ProfileRepository> profiles = repository();
    const QString valid = ProfileSession::universityPhoto();
    QString tooLong = QStringLiteral("data:image/jpeg;base64,");
    // The prefix has 23 characters and the filling is the limit less 23 plus 1, so the whole text
    // is one character over the limit.
    tooLong += QString(ProfileRepository::kMaxPhotoText - tooLong.size() + 1, u'A');
    const struct {
        const char *name;
        std::optional<QString> photo;
        bool saved;
    } photos[] = {
        {"none", std::nullopt, false},
        {"empty", QString(), false},
        {"an address", QStringLiteral("https://example.org/photo.jpg"), false},
        {"valid", valid, true},
        {"valid again (remembered)", valid, true},
        {"not base64", QStringLiteral("data:image/jpeg,plain"), false},
        {"broken base64", QStringLiteral("data:image/jpeg;base64,@@@"), false},
        {"too long", tooLong, false},
    };
    for (const auto &p : photos)
        EXPECT_EQ(profiles->hasSavedPhoto(p.photo), p.saved) << p.name;

    const DateTime at = DateTime::local(2024, 10, 16, 12, 0);
    const auto ago = [&](Duration d) {
        return std::optional<DateTime>(DateTime::fromMicrosecondsSinceEpoch(at.microsecondsSinceEpoch() - d.count()));
    };
    // An attempt is recent from the very moment it is made until just before a full hour. One that
    // lies ahead is not recent, so a clock set back does not hold up the next try.
    const struct {
        const char *name;
        std::optional<DateTime> attempt;
        bool recent;
    } attempts[] = {
        {"never", std::nullopt, false},
        {"just now", at, true},
        {"a microsecond under an hour", ago(1h - 1us), true},
        {"an hour", ago(1h), false},
        {"a microsecond ahead", ago(-1us), false},
    };
    for (const auto &a : attempts)
        EXPECT_EQ(ProfileRepository::recent(a.attempt, at), a.recent) << a.name;
}

// Whatever the reason, an unusable university answer leads to one cabinet request, and the refresh
// still succeeds. A server error is treated like a missing photo here.
TEST_F(ProfileRepositoryTest, AUniversityPhotoItCannotUseSendsItToTheCabinet)
{
    const std::string refused = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
    const struct {
        const char *name;
        Answer answer;
    } rows[] = {
        {"not found", Answer::of(404, R"({"Message":"Фото не найдено"})")},
        {"no content", Answer::of(204, "", "image/jpeg")},
        {"a web page", Answer::of(200, "<!doctype html><p>Фото</p>", "text/html")},
        {"a picture the photo rule refuses", Answer::of(200, refused, "image/gif")},
        {"a server error", Answer::of(500, R"({"Message":"Ошибка"})")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // An empty store has neither a photo nor a stamp, so the refresh tries without being
        // asked; the record left by the previous row would stop it.
        session.clear();
        session.clearRequests();
        session.university->answerWith("GET", kPhotoPath, row.answer);
        ASSERT_TRUE(refresh());
        EXPECT_EQ(universityPhotoRequests(), 1u);
        EXPECT_EQ(cabinetPhotoRequests(), 1u);
        EXPECT_EQ(session.stored()->photoUrl, ProfileSession::cabinetPhoto());
        // The university's refusal is no failure to report once the cabinet has delivered.
        EXPECT_EQ(repository()->photoFailureCode(), std::nullopt);
    }
    const std::vector<sandbox::RecordedRequest> identifiers = session.identityService.requests();
    // The sign-in to the cabinet starts by naming the user, so the body of this request shows
    // which login was used.
    const auto checked = std::find_if(identifiers.begin(), identifiers.end(), [](const auto &r) {
        return r.path == "/api/v1/auth/check_identifier";
    });
    // Has to stop the test, because the next line dereferences the iterator.
    ASSERT_NE(checked, identifiers.end());
    EXPECT_NE(checked->body.find("sokolova.av"), std::string::npos) << "the university login signs in";
}

TEST_F(ProfileRepositoryTest, EveryKindOfCabinetFailureLeavesItsCodeWithoutPersonalData)
{
    // A code is a stage and a detail, and both pass only if they are known. An unfamiliar stage
    // becomes "transport", so a login in its place does not reach the code. A detail survives only
    // as "HTTP" with a plausible status and nothing after it: "HTTP 403" stays, while "HTTP 600"
    // and "HTTP 403 Forbidden" become "unavailable".
    const struct {
        const char *name;
        DmrPhotoFailure failure;
        const char *code;
    } rows[] = {
        {"a time-out", TransportError::timeout(30s), "transport: timeout"},
        {"a refused connection", TransportError::connectionRefused(), "transport: unavailable"},
        {"an HTTP stage", DmrPhotoException{QStringLiteral("identifier"), QStringLiteral("HTTP 403")}, "identifier: HTTP 403"},
        {"another detail", DmrPhotoException{QStringLiteral("photo"), QStringLiteral("Invalid student image")},
         "photo: unavailable"},
        {"the origin", DmrPhotoException{QStringLiteral("origin"), QStringLiteral("Untrusted destination")},
         "origin: unavailable"},
        {"an unknown stage", DmrPhotoException{QStringLiteral("sokolova.av"), QStringLiteral("HTTP 500")}, "transport: HTTP 500"},
        {"no such status", DmrPhotoException{QStringLiteral("token"), QStringLiteral("HTTP 600")}, "token: unavailable"},
        {"more than a status", DmrPhotoException{QStringLiteral("token"), QStringLiteral("HTTP 403 Forbidden")},
         "token: unavailable"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(ProfileRepository::safePhotoFailureCode(row.failure), QString::fromLatin1(row.code)) << row.name;
    // The text of an exception of another type is dropped whole, since it could contain anything.
    EXPECT_EQ(ProfileRepository::safePhotoFailureCode(std::runtime_error("a stranger's error")),
              QStringLiteral("transport: unavailable"));
}

// A missing photo does not fail the refresh: the card is saved, and the reason is available from
// the repository, not from the stored record.
TEST_F(ProfileRepositoryTest, AFailedPhotoSavesTheProfileAndSaysWhyForThisSessionOnly)
{
    // Holds for the whole test, so the photo has to come from the cabinet in the rows below.
    session.university->answerWith("GET", kPhotoPath, Answer::of(404, R"({"Message":"Фото не найдено"})"));
    bool refuseIdentifier = false;
    bool refuseAuthorization = false;
    // The handler returns whether it has answered; false lets the fake carry on with its usual
    // step. The flags are captured by reference, so a row switches a failure on or off without
    // installing a handler again.
    session.identity->overrideStep(Step::identifier, [&](const httplib::Request &, httplib::Response &res) {
        if (refuseIdentifier)
            sandbox::replyJson(res, 403, R"({"error":"forbidden"})");
        return refuseIdentifier;
    });
    session.identity->overrideStep(Step::authorization, [&](const httplib::Request &, httplib::Response &res) {
        if (refuseAuthorization) {
            // A page with status 200 where a redirect is expected carries no HTTP error to report,
            // hence the plain "unavailable" in the code.
            res.status = 200;
            res.set_content("<html>Вход</html>", "text/html");
        }
        return refuseAuthorization;
    });
    // The order matters. The second row lifts the refusal of the first, as that step comes earlier
    // and would hide its own; the third forgets the login for good.
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *code;
        QString message;
    } rows[] = {
        {"no cabinet profile", [&] { refuseIdentifier = true; }, "identifier: HTTP 403",
         QStringLiteral("Фото пока недоступно: профиль не найден в новом ЛКС.")},
        {"a login page instead of a redirect",
         [&] {
             refuseIdentifier = false;
             refuseAuthorization = true;
         },
         "authorization: unavailable",
         QStringLiteral("Фото не загрузилось (authorization: unavailable). Попробуйте позднее.")},
        {"no stored login", [&] { session.forgetCredentials(); }, "identity: unavailable",
         QStringLiteral("Фото не загрузилось (identity: unavailable). Попробуйте позднее.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        // Puts back a record without a photo or stamps, so the values checked below come from this
        // refresh.
        session.put(previous());
        session.clearRequests();
        ASSERT_TRUE(refresh(true));
        EXPECT_EQ(repository()->photoFailureCode(), QString::fromLatin1(row.code));
        EXPECT_EQ(repository()->photoFailureMessage(), row.message);
        const UserProfile after = *session.stored();
        EXPECT_EQ(after.group, QStringLiteral("ИВТ-22-1")) << "the card is saved";
        EXPECT_EQ(after.photoUrl, std::nullopt);
        // The failed try is stamped as well, which starts the hour's pause, while the time of
        // fetching stays empty.
        EXPECT_EQ(instant(after.photoLastAttemptAt), instant(now()));
        EXPECT_EQ(after.photoFetchedAt, std::nullopt);
    }
    // The requests were cleared at the start of the last row, so this speaks of the refresh
    // without a login only.
    EXPECT_EQ(ProfileSession::requestsTo(session.identityService, "/"), 0u) << "no sign-in without the login";

    // The same student signs in again, so it is the new session, not another owner, that makes the
    // old failure disappear.
    session.scope().activate(kStudent);
    EXPECT_EQ(repository()->photoFailureCode(), std::nullopt) << "a new session starts without the old failure";
    EXPECT_EQ(repository()->photoFailureMessage(), std::nullopt);
    session.scope().beginLogout();
    EXPECT_EQ(repository()->photoFailureCode(), std::nullopt);
}

// Three sources are tried in turn: the list on the card, the separate e-mail list, and the stored
// address. The last one counts only if the card has no list at all and the e-mail list gives no
// usable answer.
TEST_F(ProfileRepositoryTest, ThePrimaryAddressWinsAndAFailedListKeepsWhatTheCardDoesNotDeny)
{
    // The list is captured by value, so the returned function can outlive this call and be kept in
    // the table.
    const auto emailsOf = [](nlohmann::ordered_json list) {
        return [list](nlohmann::ordered_json &card) { card["Emails"] = list; };
    };
    // The primary address has type 1 and stands second on purpose: picking by position would give
    // the wrong one.
    const nlohmann::ordered_json secondaryThenPrimary = nlohmann::ordered_json::parse(
        R"([{"EmailAddr":"second@mail.example","EmailType":2},{"EmailAddr":"first@mail.example","EmailType":1}])");
    // Neither entry has type 1, and the second has no type at all, so the first entry is taken.
    const nlohmann::ordered_json noPrimary =
        nlohmann::ordered_json::parse(R"([{"EmailAddr":"only@mail.example","EmailType":2},{"EmailAddr":"x@mail.example"}])");
    const auto withoutEmails = [](nlohmann::ordered_json &card) { card.erase("Emails"); };
    const Answer listed = Answer::of(200, R"([{"EmailAddr":"listed@mail.example","EmailType":1}])");
    const Answer failing = Answer::of(500, R"({"Message":"Ошибка"})");
    const std::optional<QString> none;
    // An empty list is an answer, a broken one is not. An empty e-mail list clears the old
    // address, while a body that is no list keeps it like an HTTP error does. An empty list on the
    // card already denies the old address, so a failing e-mail list then leaves none.
    const struct {
        const char *name;
        std::function<void(nlohmann::ordered_json &)> card;
        Answer list;
        bool previousRow;
        std::optional<QString> email;
    } rows[] = {
        {"the card's primary", emailsOf(secondaryThenPrimary), listed, true, QStringLiteral("first@mail.example")},
        {"the card's first without a primary", emailsOf(noPrimary), failing, true, QStringLiteral("only@mail.example")},
        {"no list on the card, the e-mail list", withoutEmails, listed, true, QStringLiteral("listed@mail.example")},
        {"no list on the card, the e-mail list fails", withoutEmails, failing, true, QStringLiteral("old@mail.example")},
        {"no list anywhere and no record before", withoutEmails, failing, false, none},
        {"an empty list on the card, the e-mail list", emailsOf(nlohmann::ordered_json::array()), listed, true,
         QStringLiteral("listed@mail.example")},
        {"an empty list on the card, the e-mail list fails", emailsOf(nlohmann::ordered_json::array()), failing, true,
         none},
        {"no list on the card, an empty e-mail list", withoutEmails, Answer::of(200, "[]"), true, none},
        {"no list on the card, an e-mail list that is no list", withoutEmails, Answer::of(200, "{}"), true,
         QStringLiteral("old@mail.example")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        UserProfile before = previous();
        // With a valid photo stored, the refresh leaves the photo servers alone and the row is
        // about the address only.
        before.photoUrl = ProfileSession::universityPhoto();
        if (row.previousRow)
            session.put(before);
        else
            session.clear();
        session.university->answerWith("GET", kCardPath, Answer::of(200, cardWith(row.card)));
        session.university->answerWith("GET", kEmailPath, row.list);
        ASSERT_TRUE(refresh());
        EXPECT_EQ(session.stored()->email, row.email);
    }
}

TEST_F(ProfileRepositoryTest, AFailedRefreshSaysWhyAndWritesNothing)
{
    // Compares only the beginning, because the rest of the message is the text of the underlying
    // error.
    const auto prefixed = [](const char *prefix) {
        return [prefix](const AppError &error) {
            return error.is<AppError::Network>() && error.message().startsWith(QString::fromUtf8(prefix));
        };
    };
    const auto unknown = prefixed("Неизвестная сетевая ошибка: ");
    // The rows without a session come last, since neither the refused tokens nor the logout is
    // undone. Only 204 gets a message with its status; the other answers and unreadable cards
    // share the unknown network error, and a course in words counts as unreadable.
    const struct {
        const char *name;
        std::function<void()> arrange;
        std::function<bool(const AppError &)> expected;
    } rows[] = {
        {"a success without content", [&] { session.university->answerWith("GET", kCardPath, Answer::of(204, "")); },
         [](const AppError &e) { return e == AppError::network(QStringLiteral("Ошибка сети: 204")); }},
        {"not found", [&] { session.university->answerWith("GET", kCardPath, Answer::of(404, R"({"Message":"Нет"})")); },
         unknown},
        {"a server error", [&] { session.university->answerWith("GET", kCardPath, Answer::of(500, R"({"Message":"Ошибка"})")); },
         unknown},
        {"not JSON", [&] { session.university->answerWith("GET", kCardPath, Answer::of(200, "<html></html>", "text/html")); },
         unknown},
        {"a list", [&] { session.university->answerWith("GET", kCardPath, Answer::of(200, "[]")); }, unknown},
        {"a course in words",
         [&] {
             session.university->answerWith("GET", kCardPath, Answer::of(200, cardWith([](auto &card) {
                                                                             card["CourseNum"] = "третий";
                                                                         })));
         },
         unknown},
        {"a rejected session",
         [&] { session.university->refuseAllBearerTokens(true); },
         [](const AppError &e) {
             return e.is<AppError::Auth>() && e.message().startsWith(QStringLiteral("Требуется авторизация: "));
         }},
        {"no session", [&] { session.scope().beginLogout(); },
         [](const AppError &e) { return e == AppError::auth(QStringLiteral("Требуется авторизация")); }},
    };
    const UserProfile before = previous();
    // Stored once for the whole table, so the record has to survive each failure in turn.
    session.put(before);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        session.clearRequests();
        row.arrange();
        // Asks for the photo too, so the missing photo request below is due to the failed card and
        // not to the pause.
        const ProfileResult result = refresh(true);
        ASSERT_TRUE(result.isError());
        EXPECT_TRUE(row.expected(result.error())) << result.error().toString().toStdString();
        // Compares the whole record, so a changed stamp would be noticed as well.
        EXPECT_EQ(session.stored(), before);
        EXPECT_EQ(universityPhotoRequests(), 0u);
    }
    // The last row cleared the requests before it logged out, so the count covers that refresh
    // alone.
    EXPECT_EQ(session.universityService.requestCount(), 0u) << "without a session nothing is asked";
}

// The logout falls between the arrived card and the photo's answer, when the refresh already holds
// data it could write.
TEST_F(ProfileRepositoryTest, ALogoutDuringTheRefreshWritesNothing)
{
    // Atomic because the server's handler reads it on another thread than the one the test runs
    // on.
    std::atomic<bool> released = false;
    session.universityService.route("GET", R"(/api/Files/GetStudentPhoto/(\d+))",
                                    [&](const httplib::Request &, httplib::Response &res) {
                                        // Holds the answer back until the test has logged out.
                                        session.universityService.waitUntil([&] { return released.load(); });
                                        // A missing photo would normally send the refresh on to
                                        // the cabinet, so the absence of cabinet requests below
                                        // shows that it stopped.
                                        res.status = 404;
                                    });
    StartedTask<ProfileResult> refreshing(repository()->fetchAndSaveProfile());
    // The photo request follows the card, so once it has arrived the card is in and the refresh is
    // waiting at the right place.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return universityPhotoRequests() == 1; }));
    session.scope().beginLogout();
    // The flag is set before the wake-up; a handler woken earlier would still see false and go
    // back to waiting.
    released = true;
    session.universityService.wake();

    const ProfileResult result = refreshing.result();
    ASSERT_TRUE(result.isError());
    // The ended session is reported as a network error carrying the exception's own text, not as a
    // demand to sign in.
    EXPECT_EQ(result.error(), AppError::network(QStringLiteral("Неизвестная сетевая ошибка: ")
                                                + QString::fromLatin1(StaleSessionException().what())));
    // The card had been fetched, yet nothing of it is stored.
    EXPECT_EQ(session.stored(), std::nullopt);
    EXPECT_EQ(cabinetPhotoRequests(), 0u);
    EXPECT_EQ(ProfileSession::requestsTo(session.identityService, "/"), 0u);
}

// The stranger's record is built so that each field would change the outcome if it counted.
TEST_F(ProfileRepositoryTest, ARecordOfAnotherOwnerCountsAsNone)
{
    UserProfile stranger = previous();
    stranger.ownerStudentId = kelmor::testing::ownerOf(777);
    stranger.photoUrl = ProfileSession::cabinetPhoto();
    // A valid photo and an attempt made just now would each be enough to prevent the request for a
    // new photo.
    stranger.photoLastAttemptAt = now();
    session.put(stranger);
    // With the e-mail list failing and no list on the card, a stored address would be kept if the
    // record belonged to this student.
    session.university->answerWith("GET", kEmailPath, Answer::of(500, "{}"));
    session.university->answerWith("GET", kCardPath, Answer::of(200, cardWith([](auto &card) { card.erase("Emails"); })));

    ASSERT_TRUE(refresh());
    const UserProfile after = *session.stored();
    EXPECT_EQ(after.ownerStudentId, kelmor::testing::ownerOf(kStudent));
    // The flag was set in the stranger's record and is not carried over to another owner.
    EXPECT_FALSE(after.wasTutorialShown);
    EXPECT_EQ(after.email, std::nullopt) << "no address of the stranger";
    EXPECT_EQ(after.photoUrl, ProfileSession::universityPhoto()) << "the stranger's photo does not count";
    EXPECT_EQ(universityPhotoRequests(), 1u);
}
