#pragma once

// The fake student cabinet: the service-centre (МФЦ) applications with their forms,
// dictionaries, comments and documents, the career office and the student card of one
// student, all behind a strict bearer check. The cabinet's bearer tokens come from its own
// sign-in; here a test obtains them from issueAccessToken(). Data from fixtures/dmr/.

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelmor::sandbox {

class FakeService;

class DmrFake {
public:
    // A canned answer that stands in for what a route would answer by itself.
    struct Answer {
        enum class Delivery {
            whole,   // with its Content-Length
            chunked, // without a Content-Length, in pieces
            stalled, // a head declaring `declaredLength`, the body, and then `rest` once released
            never,   // no answer at all until the service stops
        };
        int status = 200;
        std::string body;
        std::string contentType = "application/json; charset=utf-8";
        Delivery delivery = Delivery::whole;
        std::size_t declaredLength = 0;
        std::string rest;

        static Answer of(int status, std::string body, std::string contentType = "application/json; charset=utf-8");
        static Answer chunked(int status, std::string body,
                              std::string contentType = "application/json; charset=utf-8");
        // Sends the head and `first`, then waits for a releaseStalled() after the answer was
        // set and sends `rest`; of the declared length, whatever is still missing then never
        // comes.
        static Answer stalled(std::string first, std::size_t declaredLength, std::string rest = {},
                              std::string contentType = "application/json; charset=utf-8");
        static Answer never();
    };

    // Installs the routes on `service`; the returned handle lets a test steer the fake.
    static std::shared_ptr<DmrFake> install(FakeService &service);

    // A bearer token for the student with that record-book number, as the cabinet's
    // sign-in hands it out: a JWT whose "exp" claim is its expiry and whose "student_id" is
    // the student's external id.
    std::string issueAccessToken(const std::string &recordBook,
                                 std::chrono::seconds lifetime = std::chrono::hours(1));
    // Changes the claims of the tokens "/auth/gettoken" issues from now on (an "exp" of
    // another kind, a missing "student_id"…).
    void setTokenClaimsRewrite(std::function<void(nlohmann::ordered_json &)> rewrite);
    // "/auth/gettoken" answers `answer` instead of redeeming the code.
    void answerTokenWith(Answer answer);
    int codesRedeemed() const;
    void expireAccessTokens();
    int tokensIssued() const;

    // The record-book number behind a valid, unexpired bearer token, or nothing (the
    // route then answers 401 itself when `answer` is given).
    std::optional<std::string> authorize(const httplib::Request &request, httplib::Response *answer = nullptr);

    // `method` `path` (the exact path) answers `answer` after the bearer check, which
    // always runs, in place of the route's own answer.
    void answerWith(const std::string &method, const std::string &path, Answer answer);
    // Lets every stalled answer go on.
    void releaseStalled();
    // How many stalled answers have sent their first part so far.
    int stalledAnswersStarted() const;

private:
    explicit DmrFake(FakeService &service);
    void installRoutes();
    void reply(const Answer &answer, httplib::Response &response);
    // The route's handler behind the bearer check, with the token's record book.
    void guarded(const std::string &method, const std::string &pattern,
                 std::function<void(const std::string &recordBook, const httplib::Request &, httplib::Response &)> handler);

    // The cabinet of one student of the data set; a record book it does not know reads the
    // demo student's. Under m_mutex.
    struct Cabinet {
        std::string externalId;
        std::string studentInfo;
        std::string currentStudents;
        nlohmann::ordered_json applications;      // full application objects, oldest first
        nlohmann::ordered_json employmentProfile; // {"status", "specialties"}
        nlohmann::ordered_json comments;          // by application id
    };
    Cabinet &cabinetOf(const std::string &recordBook);

    void listApplications(Cabinet &cabinet, const httplib::Request &request, httplib::Response &response);
    void saveDraft(Cabinet &cabinet, const httplib::Request &request, httplib::Response &response);
    void sendDraft(Cabinet &cabinet, const std::string &id, httplib::Response &response);
    void setEmploymentStatus(Cabinet &cabinet, const httplib::Request &request, httplib::Response &response);
    void addSpecialty(Cabinet &cabinet, const httplib::Request &request, httplib::Response &response);

    FakeService &m_service;
    std::weak_ptr<DmrFake> m_self;

    mutable std::mutex m_mutex;
    struct Token {
        std::string recordBook;
        std::chrono::system_clock::time_point expiresAt;
    };
    std::map<std::string, Token> m_tokens;
    int m_tokensIssued = 0;
    int m_codesRedeemed = 0;
    std::function<void(nlohmann::ordered_json &)> m_claimsRewrite;
    std::optional<Answer> m_tokenAnswer;
    int m_draftsCreated = 0;
    std::map<std::string, Cabinet> m_cabinets; // by record book
    std::string m_demoRecordBook;
    nlohmann::ordered_json m_constructors; // by application type id

    std::atomic<bool> m_released = false;
    std::atomic<int> m_stalledStarted = 0;
};

} // namespace kelmor::sandbox
