// The fake Moodle's assignments over raw HTTP: answers are served, replaced from draft
// areas, changed by steering and removed as the real site does it.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_assignments.h"
#include "sandbox/services/moodle_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;

class MoodleAssignmentsFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = MoodleFake::install(service);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
    }

    Json rest(const std::string &fields)
    {
        auto res = client->Post("/webservice/rest/server.php",
                                "wstoken=" + token() + "&moodlewsrestformat=json&" + fields,
                                "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        return res ? Json::parse(res->body) : Json();
    }
    Json status(int assignId)
    {
        return rest("wsfunction=mod_assign_get_submission_status&assignid=" + std::to_string(assignId));
    }
    static const Json &files(const Json &status)
    {
        return status.at("lastattempt").at("submission").at("plugins").at(0).at("fileareas").at(0).at("files");
    }
    // The body served at a file address, with the token.
    std::string download(const std::string &url)
    {
        const std::string path = url.substr(url.find("/webservice/pluginfile.php"));
        auto res = client->Get((path + "?token=" + token()).c_str());
        EXPECT_TRUE(res);
        return res && res->status == 200 ? res->body : std::string("<" + std::to_string(res ? res->status : 0) + ">");
    }
    std::int64_t upload(const std::string &name, const std::string &bytes, std::int64_t itemId = 0)
    {
        const httplib::MultipartFormDataItems form{{"token", token(), "", ""},
                                                   {"itemid", std::to_string(itemId), "", ""},
                                                   {"file", bytes, name, "application/octet-stream"}};
        auto res = client->Post("/webservice/upload.php", form);
        EXPECT_TRUE(res);
        return res ? Json::parse(res->body).at(0).at("itemid").get<std::int64_t>() : 0;
    }
    std::string token() { return fake->tokenFor("sokolova.av"); }

    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> fake;
    std::unique_ptr<httplib::Client> client;
};

} // namespace

TEST_F(MoodleAssignmentsFakeTest, AnswersAreServedReplacedFromDraftsChangedAndRemoved)
{
    const Json before = status(6601);
    EXPECT_EQ(before.at("lastattempt").at("canedit"), true);
    EXPECT_EQ(before.at("lastattempt").at("cansubmit"), true);
    ASSERT_EQ(files(before).size(), 1u);
    const std::string oldUrl = files(before)[0].at("fileurl").get<std::string>();
    EXPECT_EQ(download(oldUrl).size(), files(before)[0].at("filesize").get<std::size_t>());

    // A file changed on the site: same size, other bytes, a later time.
    fake->assignments().changeFile("sokolova.av", 6601, "lab1_report.pdf");
    const Json changed = status(6601);
    EXPECT_GT(files(changed)[0].at("timemodified").get<std::int64_t>(), files(before)[0].at("timemodified").get<std::int64_t>());
    EXPECT_EQ(files(changed)[0].at("filesize"), files(before)[0].at("filesize"));

    // The save takes the draft area over: the old file is gone from its address.
    std::int64_t draft = upload("Отчёт 2.pdf", "%PDF-two");
    draft = upload("a.sql", "select 1;", draft);
    EXPECT_EQ(rest("wsfunction=mod_assign_save_submission&assignmentid=6601&plugindata%5Bfiles_filemanager%5D="
                   + std::to_string(draft)),
              Json::array());
    const Json saved = status(6601);
    ASSERT_EQ(files(saved).size(), 2u);
    EXPECT_EQ(files(saved)[0].at("filename"), "a.sql");
    EXPECT_EQ(files(saved)[1].at("filename"), "Отчёт 2.pdf");
    EXPECT_EQ(download(files(saved)[1].at("fileurl").get<std::string>()), "%PDF-two");
    EXPECT_EQ(download(oldUrl), "<404>");

    // Removal: an empty, new answer; another user's is refused.
    EXPECT_EQ(rest("wsfunction=mod_assign_remove_submission&assignid=6601&userid=3071").at("errorcode"), "nopermissions");
    EXPECT_EQ(rest("wsfunction=mod_assign_remove_submission&assignid=6601&userid=5120"),
              (Json{{"status", true}, {"warnings", Json::array()}}));
    const Json removed = status(6601);
    EXPECT_EQ(removed.at("lastattempt").at("submission").at("status"), "new");
    EXPECT_TRUE(files(removed).empty());
    EXPECT_EQ(download(files(saved)[1].at("fileurl").get<std::string>()), "<404>");
}

TEST_F(MoodleAssignmentsFakeTest, RefusalsComeInTheRealShapes)
{
    // An assignment the site does not have.
    EXPECT_EQ(status(1).at("errorcode"), "invalidrecord");
    // Submitted with drafts: closed, a bare list of warnings.
    const Json closed = rest("wsfunction=mod_assign_save_submission&assignmentid=6651");
    ASSERT_TRUE(closed.is_array());
    EXPECT_EQ(closed.at(0).at("warningcode"), "couldnotsavesubmission");
    EXPECT_EQ(closed.at(0).at("itemid"), 6651);
    // The statement is a required parameter.
    EXPECT_EQ(rest("wsfunction=mod_assign_submit_for_grading&assignmentid=6601").at("errorcode"), "invalidparameter");
    // Comments of a submission that is not the caller's.
    EXPECT_EQ(rest("wsfunction=core_comment_get_comments&contextlevel=module&instanceid=53013&component="
                   "assignsubmission_comments&itemid=5&area=submission_comments")
                  .at("errorcode"),
              "nopermissions");
    // Planned warnings without the change.
    fake->assignments().warnNext("mod_assign_save_submission", Json::array({Json{{"message", "Нет"}}}));
    EXPECT_EQ(rest("wsfunction=mod_assign_save_submission&assignmentid=6601&plugindata%5Bonlinetext_editor%5D%5Btext%5D=x"),
              Json::array({Json{{"message", "Нет"}}}));
    EXPECT_NE(fake->assignments().answer("sokolova.av", 6601)->onlineText, "x");
}

} // namespace kelmor::sandbox
