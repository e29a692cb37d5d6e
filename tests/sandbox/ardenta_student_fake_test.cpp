// The fake university API's student card, e-mail list and photo: only the token's own
// student, and the canned answers a test steers a path to.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Checks over loopback HTTP that the student's card, e-mails and photo are served from the
// fixtures to their owner only, and that a steered path still asks for a token. SetUp signs in and
// keeps the token; get() takes the bearer as an argument, so a test can send the same path with it
// or without. A steered answer is set on the fake that already serves the requests, and works from
// the next request on.
class ArdentaStudentFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
        httplib::Client c(service.host(), service.port());
        const auto signedIn = c.Post("/api/Auth/GetToken", R"({"Login":"sokolova.av","Password":"kelmor-demo"})",
                                     "application/json");
        ASSERT_TRUE(signedIn);
        ASSERT_EQ(signedIn->status, 200);
        token = Json::parse(signedIn->body).at("AccessToken").get<std::string>();
    }

    // An empty bearer sends no Authorization header at all. The result is empty if no response
    // came, so the tests assert it first.
    httplib::Result get(const std::string &path, const std::string &bearer)
    {
        httplib::Client c(service.host(), service.port());
        c.set_connection_timeout(5s);
        c.set_read_timeout(30s);
        if (!bearer.empty())
            c.set_bearer_token_auth(bearer);
        return c.Get(path);
    }

    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::string token;
};

} // namespace

TEST_F(ArdentaStudentFakeTest, TheCardEmailsAndPhotoGoOnlyToTheStudentHerself)
{
    // The paths end in a slash because the loop appends the student's number to them.
    const struct {
        const char *path;
        const char *fixture;
        const char *type;
    } routes[] = {
        {"/api/Student/GetInfo/", "ardenta/student_info.json", "application/json"},
        {"/api/Email/", "ardenta/emails.json", "application/json"},
        {"/api/Files/GetStudentPhoto/", "ardenta/student_photo.jpg", "image/jpeg"},
    };
    for (const auto &route : routes) {
        SCOPED_TRACE(route.path);
        const auto own = get(std::string(route.path) + "48213", token);
        ASSERT_TRUE(own);
        EXPECT_EQ(own->status, 200);
        EXPECT_EQ(own->body, readFixture(route.fixture));
        // rfind from position 0 is a prefix test, so a charset after the media type would be
        // accepted.
        EXPECT_EQ(own->get_header_value("Content-Type").rfind(route.type, 0), 0u);

        // The token is valid here and only the number is another's, hence 403; below, the number
        // is right and the token is absent, hence 401.
        const auto other = get(std::string(route.path) + "48214", token);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 403);
        const auto anonymous = get(std::string(route.path) + "48213", "");
        ASSERT_TRUE(anonymous);
        EXPECT_EQ(anonymous->status, 401);
    }
    // The body served above was equal to this fixture, so checking the file checks the served
    // photo too.
    const std::string photo = readFixture("ardenta/student_photo.jpg");
    EXPECT_EQ(photo.rfind("\xFF\xD8\xFF", 0), 0u) << "a JPEG";
    EXPECT_GT(photo.size(), 10'000u);
    EXPECT_LT(photo.size(), 100'000u);
}

TEST_F(ArdentaStudentFakeTest, ASteeredPathAnswersItsCannedReplyAfterTheBearerCheck)
{
    fake->answerWith("GET", "/api/Files/GetStudentPhoto/48213",
                     ArdentaFake::Answer::of(200, "<!doctype html><p>Фото</p>", "text/html"));
    const auto steered = get("/api/Files/GetStudentPhoto/48213", token);
    ASSERT_TRUE(steered);
    EXPECT_EQ(steered->status, 200);
    EXPECT_EQ(steered->body, "<!doctype html><p>Фото</p>");
    EXPECT_EQ(steered->get_header_value("Content-Type"), "text/html");

    const auto anonymous = get("/api/Files/GetStudentPhoto/48213", "");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    // Steering one path must leave the others with their fixtures.
    const auto untouched = get("/api/Email/48213", token);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(untouched->body, readFixture("ardenta/emails.json"));
}

} // namespace kelmor::sandbox
