#pragma once

// The fake university API: sign-in with tokens that expire, refresh, and bearer checks
// for every protected route. Accounts come from fixtures/ardenta/accounts.json.

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <filesystem>
#include <set>
#include <vector>
#include <string>

namespace kelmor::sandbox {

class FakeService;

class ArdentaFake {
public:
    struct Account {
        std::string login;
        std::string password;
        std::string profilesJson; // the GetProfiles answer
    };

    // Installs the routes on `service`; the returned handle lets a test steer the fake.
    static std::shared_ptr<ArdentaFake> install(FakeService &service);

    // The account behind a valid, unexpired bearer token, or nothing (the route then
    // answers 401 itself when `answer` is given).
    std::optional<Account> authorize(const httplib::Request &request, httplib::Response *answer = nullptr);

    // A canned answer that stands in for what a route would answer by itself.
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json; charset=utf-8";
        httplib::Headers headers;
        bool never = false; // no answer at all: the handler waits until the service stops

        static Answer of(int status, std::string body, std::string contentType = "application/json; charset=utf-8")
        {
            return Answer{status, std::move(body), std::move(contentType), {}, false};
        }
        static Answer redirect(std::string location)
        {
            return Answer{302, {}, "text/html", {{"Location", std::move(location)}}, false};
        }
        static Answer hang() { return Answer{0, {}, {}, {}, true}; }
    };

    // Steering for tests.
    void expireAccessTokens();
    void revokeRefreshTokens();
    void setTokenLifetime(std::chrono::seconds lifetime);
    // The sign-in route answers `answer` instead of checking the credentials;
    // std::nullopt brings the real check back.
    void answerSignInWith(std::optional<Answer> answer);
    // Every protected route answers 401, even to a token the fake issued itself.
    void refuseAllBearerTokens(bool refuse);
    // The day the fake takes for today: the system's date unless a test fixes one. The
    // academic records (semesters, grades, exams) are dated by its study year.
    void setToday(std::optional<std::chrono::sys_days> day);
    std::chrono::sys_days today() const;
    // `method` `path` (the exact path) answers `answer` after the bearer check, which
    // always runs, in place of the route's own answer (any status and body, or no answer
    // at all until the service stops).
    void answerWith(const std::string &method, const std::string &path, Answer answer);
    // Requests for `path` (the exact path) wait before their bearer check until the path is
    // released (or the service stops), so a test can let other requests overtake them.
    void holdPath(const std::string &path);
    void releasePath(const std::string &path);
    int tokensIssued() const;
    int refreshesServed() const;
    // Requests that reached the sign-in and refresh routes, whatever they were answered.
    int signInAttempts() const;
    int refreshAttempts() const;

private:
    explicit ArdentaFake(FakeService &service);
    void handleGetToken(const httplib::Request &request, httplib::Response &response);
    void handleRefresh(const httplib::Request &request, httplib::Response &response);
    std::string issueTokens(const std::string &login);
    // Sends the canned answer; a hang returns only once the service stops.
    void reply(const Answer &answer, httplib::Response &response);

    FakeService &m_service;
    std::weak_ptr<ArdentaFake> m_self;

    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts; // by login
    struct Token {
        std::string login;
        std::chrono::system_clock::time_point expiresAt;
    };
    std::map<std::string, Token> m_accessTokens;
    std::map<std::string, std::string> m_refreshTokens; // token → login
    std::chrono::seconds m_lifetime{3600};
    std::optional<Answer> m_signInAnswer;
    bool m_refuseBearerTokens = false;
    std::optional<std::chrono::sys_days> m_today;
    std::set<std::string> m_heldPaths;
    int m_tokensIssued = 0;
    int m_refreshesServed = 0;
    int m_signInAttempts = 0;
    int m_refreshAttempts = 0;
};

// A PDF file of `objects`, numbered from 1 (the first is the catalogue), with its
// cross-reference table; what the fake's scans and printable forms are made of.
std::string pdfOfObjects(const std::vector<std::string> &objects);

// The student ids of the account's profiles: the students its token may read.
std::set<std::string> studentIdsOf(const ArdentaFake::Account &account);

// The routes of one area of the API, installed by ArdentaFake::install.
// Semesters, grades, exams and the study plan of the token's own student.
void installAcademicRecordRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake);
// The scholarships of the token's own student: assignments, payments and the ПГАС period.
void installGrantRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake);

// The staff side: GET /api/Person/GetProfiles, /api/Calendar/GetPersonCalendar/<person>/…
// and /api/Exams/GetPersonExams/<person>/<study year> of the token's own staff persons
// (ardenta/teacher_petrov.json, ardenta/teacher_term.json).
void installTeacherRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake);

// The student card, the e-mail addresses and the photo of the token's own student.
void installStudentCardRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake);

// Whether `studentId` (decimal text) is one of the account's profiles.
bool isOwnStudent(const ArdentaFake::Account &account, const std::string &studentId);

// The demo student and the second student of the data set (decimal ids).
inline const std::string kDemoStudentId = "48213";
inline const std::string kSecondStudentId = "51764";
// The fixture `file` of a student: the demo student's in "ardenta/", any other student's
// in "ardenta/students/<id>/".
std::filesystem::path studentFixture(const std::string &studentId, const std::string &file);

// The portfolio with its works and scans, the PGAS periods and requests (one window per
// direction around today: open, over, not begun), and the creation form's dictionaries.
void installPortfolioRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake);

// The fixtures' academic records are of the study year 2024/2025; `json` (an answer of
// the semester, grade or exam routes) with every date and year in it moved by whole
// years into the study year of `today`. An exam that would fall on a Sunday moves to the
// Monday, as the calendar holds it.
std::string datedForStudyYearOf(std::chrono::sys_days today, const std::string &json);

} // namespace kelmor::sandbox
