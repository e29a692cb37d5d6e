// The fake student cabinet: its bearer check and a data set that hangs together.

#include "sandbox/fake_service.h"
#include "sandbox/services/dmr_fake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Checks the fake student cabinet over loopback HTTP: first that its routes refuse a missing,
// malformed or expired token, then that applications, documents, comments, forms and the career
// profile refer to each other consistently. The fixture takes a token straight from the fake, and
// send() uses it unless a test passes another. The second test is one long scenario on one server:
// it reads the stored applications first and then adds to them, so its steps depend on their
// order.
const std::string kJsonType = "application/json";
// The application that has documents and comments; the route table below repeats this id in a
// path.
const std::string kReady = "3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13";

class DmrFakeTest : public ::testing::Test {
protected:
    // No sign-in request is needed: the fake issues the token itself, for the record book that
    // GetStudentInfo reports at the end of the second test.
    void SetUp() override
    {
        fake = DmrFake::install(service);
        ASSERT_TRUE(service.start());
        token = fake->issueAccessToken("22-0417");
    }

    // An empty bearer makes a client that sends no Authorization header.
    httplib::Client client(const std::string &bearer) const
    {
        httplib::Client c(service.host(), service.port());
        c.set_connection_timeout(5s);
        c.set_read_timeout(30s);
        if (!bearer.empty())
            c.set_bearer_token_auth(bearer);
        return c;
    }

    // The bearer "*" stands for the fixture's token, an empty one for none, and other text is sent
    // as it is. A GET ignores body and type, and a method other than GET or PUT goes out as a
    // POST.
    httplib::Result send(const std::string &method, const std::string &path, const std::string &body = {},
                         const std::string &type = kJsonType, const std::string &bearer = "*")
    {
        auto c = client(bearer == "*" ? token : bearer);
        if (method == "GET")
            return c.Get(path);
        if (method == "PUT")
            return c.Put(path, body, type);
        return c.Post(path, body, type);
    }

    // Needs a result that holds a response: the pointer is used unchecked, and parse throws on a
    // body that is not JSON.
    Json json(const httplib::Result &result) const { return Json::parse(result->body); }

    FakeService service{"dmr", "127.0.0.3"};
    std::shared_ptr<DmrFake> fake;
    std::string token;
};

} // namespace

TEST_F(DmrFakeTest, EveryRouteDemandsAValidBearerToken)
{
    // Steered so that the table below can show that a canned answer demands a token as well.
    fake->answerWith("GET", "/mfc/dict/Steered/", DmrFake::Answer::of(200, "[]"));
    // With a lifetime of 0 seconds the token has run out by the time it is first sent.
    const std::string expired = fake->issueAccessToken("22-0417", 0s);
    struct Route {
        const char *method;
        const char *path;
    };
    const Route routes[] = {
        {"GET", "/lkstudent/student/GetStudentInfo/"},
        {"GET", "/lkstudent/employment-profile"},
        {"PUT", "/lkstudent/employment-profile/status"},
        {"POST", "/lkstudent/employment-profile/specialties"},
        {"GET", "/mfc/GetCategoriesAndApplicationTypes/"},
        {"POST", "/mfc/application/GetAll"},
        {"GET", "/mfc/application/3f6c2a1e-8b4d-4e2a-9c71-5d0e8f2b7a13"},
        {"GET", "/mfc/dict/Role/"},
        {"GET", "/mfc/dict/Steered/"},
    };
    for (const Route &route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        for (const std::string &bearer : {std::string(), std::string("not-a-token"), expired}) {
            const auto refused = send(route.method, route.path, "{}", kJsonType, bearer);
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->status, 401);
            EXPECT_EQ(refused->get_header_value("WWW-Authenticate"), "Bearer error=\"invalid_token\"");
        }
        // The body "{}" need not suit each route, so a 400 would do here; what matters is that the
        // valid token gets past the bearer check.
        const auto accepted = send(route.method, route.path, "{}");
        ASSERT_TRUE(accepted);
        EXPECT_NE(accepted->status, 401);
    }
    // The health route is the exception and answers without a token.
    EXPECT_EQ(send("GET", "/__health", {}, kJsonType, "")->status, 200);

    // A token carries the record book and its expiry as a JWT would.
    fake->expireAccessTokens();
    // This spoils the fixture's own token, which the loop above still needed, so it has to come
    // last among the requests.
    EXPECT_EQ(send("GET", "/mfc/dict/Role/")->status, 401);
    // Two dots separate the three parts of a JWT.
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2);
}

TEST_F(DmrFakeTest, ApplicationsFormsDocumentsAndTheCareerProfileHangTogether)
{
    // Newest first; each row has its detail, the ready one its documents and comments.
    const auto list = send("POST", "/mfc/application/GetAll", R"({"page":{"number":1,"size":100}})");
    ASSERT_EQ(list->status, 200);
    const Json rows = json(list)["applications"];
    // The steps below index rows 0 and 1, and the total of 4 near the end is these three and one
    // new draft.
    ASSERT_EQ(rows.size(), 3u);
    // The times are compared as text, which matches their order in time as long as they share one
    // ISO format.
    EXPECT_GT(rows[0]["createdAt"].get<std::string>(), rows[1]["createdAt"].get<std::string>());
    for (const Json &row : rows)
        EXPECT_EQ(send("GET", "/mfc/application/" + row["id"].get<std::string>())->status, 200);
    // An empty page object is a bad request, while a body of the wrong media type is refused as
    // such with 415.
    EXPECT_EQ(send("POST", "/mfc/application/GetAll", R"({"page":{}})")->status, 400);
    EXPECT_EQ(send("POST", "/mfc/application/GetAll", "page=1", "text/plain")->status, 415);

    const Json detail = json(send("GET", "/mfc/application/" + kReady))["application"];
    // A document is addressed by its application's id and its own externalId, both taken from the
    // detail, so the test fails if the detail names a document that cannot be fetched.
    const std::string pdfPath = "/mfc/application/GetApplicationDocumentByPdf/" + kReady + "/"
        + detail["documents"][0]["externalId"].get<std::string>();
    const auto pdf = send("GET", pdfPath);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(pdf->body.rfind("%PDF-", 0), 0u);
    const std::string scanPath = "/mfc/application/GetCompletedTemplate/" + kReady + "/"
        + detail["documents"][1]["externalId"].get<std::string>();
    // The escape ends after 89 because "P" is no hexadecimal digit, so the text is the byte 0x89
    // followed by "PNG".
    EXPECT_EQ(send("GET", scanPath)->body.rfind("\x89PNG", 0), 0u);
    EXPECT_EQ(send("GET", "/mfc/application/GetGeneratedFile/" + kReady + "/x")->status, 404);
    const Json comments = json(send("GET", "/mfc/application/comments/" + kReady))["comments"];
    const std::string filePath = "/mfc/application/comments/" + comments[0]["id"].get<std::string>() + "/"
        + comments[0]["files"][0]["id"].get<std::string>();
    EXPECT_EQ(send("GET", filePath)->get_header_value("Content-Type"), "image/png");
    // The file exists but belongs to the first comment; under the second one's id it must not be
    // found.
    EXPECT_EQ(send("GET", "/mfc/application/comments/" + comments[1]["id"].get<std::string>() + "/"
                       + comments[0]["files"][0]["id"].get<std::string>())->status, 404);
    // Comments of staff name their author and attachments; the system's has no author.
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_EQ(comments[0]["author"]["fullName"], "Иванова Мария Петровна");
    EXPECT_EQ(comments[0]["files"][0]["fileName"], "Скан заявления.png");
    for (const char *key : {"sentAt", "fromSystem", "text"})
        EXPECT_TRUE(comments[1].contains(key)) << key;
    EXPECT_TRUE(comments[2]["fromSystem"].get<bool>());
    EXPECT_TRUE(comments[2]["author"].is_null());

    // The detail carries the list's values under its own names, with the receipt and the
    // last status change; a draft's was changed by the student.
    EXPECT_EQ(detail["applicationTypeName"], "Справка об обучении");
    EXPECT_EQ(detail["applicationNumber"], "МФЦ-2024-001523");
    EXPECT_EQ(detail["applicationCategoryName"], "Справки");
    EXPECT_EQ(detail["statusEnum"], 8);
    EXPECT_EQ(detail["dictReceiptType"]["name"], "Лично в МФЦ");
    EXPECT_FALSE(detail["receiptTypeExplanation"].get<std::string>().empty());
    EXPECT_FALSE(detail["systemNotification"].get<std::string>().empty());
    EXPECT_EQ(detail["applicationStatusInfo"]["personFIO"], "Петров Сергей Николаевич");
    EXPECT_EQ(detail["applicationStatusInfo"]["statusUpdatedAt"], "2024-10-04T13:02:10Z");
    // Row 0 is the newest application, still a draft: no staff member has touched it, so personFIO
    // is null, and it has no approval steps.
    const Json draftDetail = json(send("GET", "/mfc/application/" + rows[0]["id"].get<std::string>()))["application"];
    EXPECT_EQ(draftDetail["statusEnum"], 1);
    EXPECT_TRUE(draftDetail["applicationStatusInfo"]["personFIO"].is_null());
    EXPECT_EQ(draftDetail["applicationStatusInfo"]["studentFIO"], "Соколова Анна Викторовна");
    EXPECT_TRUE(draftDetail["approvalSettings"].empty());
    // The certificate in work: its second stage has two participants, one of them approved.
    const Json working = json(send("GET", "/mfc/application/" + rows[1]["id"].get<std::string>()))["application"];
    // Participants of one stage are separate steps with the same sequence number. A step counts as
    // approved when it has the key completedApprovalStep, whatever its value.
    int secondStage = 0;
    int approved = 0;
    for (const Json &step : working["approvalSettings"])
        if (step["numberInApprovalSequence"] == 2) {
            ++secondStage;
            approved += step.contains("completedApprovalStep") ? 1 : 0;
        }
    EXPECT_EQ(secondStage, 2);
    EXPECT_EQ(approved, 1);

    // A form of the catalogue becomes a draft, which can be sent once.
    const Json categories = json(send("GET", "/mfc/GetCategoriesAndApplicationTypes/"));
    // Every kind of field has a form: the material aid's holds a yes/no, several choices
    // and a file.
    const std::string aid = categories["categories"][1]["dictApplicationTypes"][2]["externalId"];
    const Json aidForm = json(send("GET", "/mfc/applicationConstructor/" + aid + "/"));
    const Json aidFields = aidForm["tabs"][0]["groupProperties"][0]["properties"];
    // Has to hold before the fields are indexed. Field 2 carries its type inside dictProperty,
    // next to the values to choose from, and not on the field itself.
    ASSERT_EQ(aidFields.size(), 4u);
    EXPECT_EQ(aidFields[1]["propertyTypeEnum"], 5);
    EXPECT_EQ(aidFields[2]["dictProperty"]["propertyTypeEnum"], 8);
    EXPECT_EQ(aidFields[2]["dictProperty"]["dict"]["dictValues"].size(), 3u);
    EXPECT_EQ(aidFields[3]["propertyTypeEnum"], 6);
    const std::string type = categories["categories"][0]["dictApplicationTypes"][0]["externalId"];
    const Json form = json(send("GET", "/mfc/applicationConstructor/" + type + "/"));
    // send() posts only a plain text body, so the multipart form needs a client of its own.
    auto c = client(token);
    // The empty file name and content type make these plain form fields, not uploads. The receipt
    // type comes from the form just read, so the draft uses a value the form offers.
    httplib::MultipartFormDataItems fields = {
        {"applicationConstructorId", type, "", ""},
        {"dictTypeReceiptId", form["basicSettings"]["dictTypeReceiptIds"][0], "", ""},
    };
    const auto saved = c.Post("/mfc/application/", fields);
    ASSERT_EQ(saved->status, 200);
    const std::string draft = json(saved)["id"];
    // Only the receipt type changes, so the 400 is due to it. The refused form must not be stored,
    // or the total below would be 5.
    fields[1].content = "unknown";
    EXPECT_EQ(c.Post("/mfc/application/", fields)->status, 400);
    EXPECT_EQ(send("PUT", "/mfc/application/" + draft + "/Send")->status, 200);
    // The second Send conflicts because the first has already moved the application out of its
    // draft state.
    EXPECT_EQ(send("PUT", "/mfc/application/" + draft + "/Send")->status, 409);
    // The page holds two rows but totalCount covers all four applications. The new one comes
    // first, now with status 2, where the unsent draft above had 1.
    const Json after = json(send("POST", "/mfc/application/GetAll", R"({"page":{"number":1,"size":2}})"));
    EXPECT_EQ(after["totalCount"], 4);
    EXPECT_EQ(after["applications"][0]["id"], draft);
    EXPECT_EQ(after["applications"][0]["status"], 2);

    // The career profile takes checked writes.
    EXPECT_EQ(send("PUT", "/lkstudent/employment-profile/status", R"({"status":4})")->status, 400);
    EXPECT_EQ(send("PUT", "/lkstudent/employment-profile/status", "status=1", "text/plain")->status, 415);
    EXPECT_EQ(send("PUT", "/lkstudent/employment-profile/status", R"({"status":1})")->status, 204);
    EXPECT_EQ(send("POST", "/lkstudent/employment-profile/specialties", R"({"category":3,"name":""})")->status, 400);
    EXPECT_EQ(send("POST", "/lkstudent/employment-profile/specialties", R"({"category":3,"name":"Лаборант"})")->status, 200);
    // Reads the profile back, so the writes are checked by what was stored and not just by their
    // status codes.
    const Json profile = json(send("GET", "/lkstudent/employment-profile"));
    EXPECT_EQ(profile["status"], 1);
    EXPECT_EQ(profile["specialties"].size(), 2u);
    EXPECT_EQ(json(send("GET", "/lkstudent/student/GetStudentInfo/"))["recordBookNumber"], "22-0417");
}

} // namespace kelmor::sandbox
