// The fake Moodle's demo data set as the run command serves it (installMoodleRoutes): the
// courses' modules, the activity records behind them, the grade book and the calendar
// agree with each other.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_fields.h"
#include "sandbox/services/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;

// The demo courses with contents of their own; the others get a generated empty one.
const std::int64_t kCoursesWithContents[] = {2101, 2102, 2103, 2105};

// What the course screen dispatches on; anything else is an unknown type.
const std::set<std::string> kDispatched = {"assign", "forum",  "quiz", "resource", "folder",   "url",
                                           "page",   "book",   "label", "feedback", "choice"};

class MoodleDemoSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        installMoodleRoutes(service);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
        ASSERT_NO_FATAL_FAILURE(signIn("sokolova.av"));
    }

    // Later calls go with the token of `login`.
    void signIn(const std::string &login, const std::string &password = "kelmor-demo")
    {
        auto signedIn = client->Post("/login/token.php",
                                     "username=" + login + "&password=" + password + "&service=moodle_mobile_app",
                                     "application/x-www-form-urlencoded");
        ASSERT_TRUE(signedIn);
        token = Json::parse(signedIn->body).at("token").get<std::string>();
    }

    // The reply of a call the site refuses: its Moodle exception.
    Json refused(const std::string &function, const std::string &fields)
    {
        auto res = client->Post("/webservice/rest/server.php",
                                "wstoken=" + token + "&moodlewsrestformat=json&wsfunction=" + function + fields,
                                "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        return res ? Json::parse(res->body) : Json();
    }

    Json rest(const std::string &function, const std::string &fields = "")
    {
        auto res = client->Post("/webservice/rest/server.php",
                                "wstoken=" + token + "&moodlewsrestformat=json&wsfunction=" + function + fields,
                                "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        if (!res)
            return Json();
        EXPECT_EQ(res->status, 200);
        const Json reply = Json::parse(res->body);
        EXPECT_FALSE(reply.is_object() && reply.contains("exception")) << function << ": " << res->body;
        return reply;
    }

    static std::string courseIds()
    {
        std::string fields;
        int i = 0;
        for (const std::int64_t id : kCoursesWithContents)
            fields += "&courseids[" + std::to_string(i++) + "]=" + std::to_string(id);
        return fields;
    }

    // Every module of the courses with contents, by module id.
    std::map<std::int64_t, Json> modules()
    {
        std::map<std::int64_t, Json> byId;
        for (const std::int64_t course : kCoursesWithContents) {
            for (const Json &section : rest("core_course_get_contents", "&courseid=" + std::to_string(course))) {
                for (Json module : section.at("modules")) {
                    module["course"] = course;
                    const std::int64_t id = module.at("id").get<std::int64_t>();
                    EXPECT_TRUE(byId.emplace(id, module).second) << "module id " << id << " repeats";
                }
            }
        }
        return byId;
    }

    FakeService service{"moodle", "127.0.0.4"};
    std::unique_ptr<httplib::Client> client;
    std::string token;
};

TEST_F(MoodleDemoSetTest, EveryModuleReachesItsActivityAndNoIdRepeats)
{
    const std::map<std::int64_t, Json> byId = modules();
    ASSERT_FALSE(byId.empty());

    // The records of each activity kind, as (module id → instance, course).
    struct Kind {
        const char *modname;
        Json records;
        const char *cmidField;
    };
    Json assignments = Json::array();
    const Json assignmentCourses = rest("mod_assign_get_assignments", courseIds());
    for (const Json &course : assignmentCourses.at("courses"))
        for (const Json &assignment : course.at("assignments"))
            assignments.push_back(assignment);
    const std::vector<Kind> kinds = {
        {"assign", assignments, "cmid"},
        {"forum", rest("mod_forum_get_forums_by_courses", courseIds()), "cmid"},
        {"quiz", rest("mod_quiz_get_quizzes_by_courses", courseIds()).at("quizzes"), "coursemodule"},
        {"choice", rest("mod_choice_get_choices_by_courses", courseIds()).at("choices"), "coursemodule"},
        {"feedback", rest("mod_feedback_get_feedbacks_by_courses", courseIds()).at("feedbacks"), "coursemodule"},
    };
    std::set<std::int64_t> resolved;
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.modname);
        ASSERT_FALSE(kind.records.empty());
        for (const Json &record : kind.records) {
            // Each record of a course with contents is one of its modules, and back.
            const std::int64_t cmid = record.at(kind.cmidField).get<std::int64_t>();
            const auto module = byId.find(cmid);
            ASSERT_NE(module, byId.end()) << record.at("name");
            EXPECT_EQ(module->second.at("modname"), kind.modname);
            EXPECT_EQ(module->second.at("instance"), record.at("id"));
            EXPECT_EQ(module->second.at("course"), record.at("course"));
            resolved.insert(cmid);
        }
    }
    std::set<std::string> types;
    for (const auto &[id, module] : byId) {
        const std::string modname = module.at("modname").get<std::string>();
        SCOPED_TRACE(modname + " " + std::to_string(id));
        types.insert(kDispatched.count(modname) ? modname : "unknown");
        if (modname == "assign" || modname == "forum" || modname == "quiz" || modname == "choice"
            || modname == "feedback") {
            EXPECT_TRUE(resolved.count(id)) << "an activity without its record";
        }
        // Files of resources, folders, pages and books are served at their addresses.
        if (modname == "resource" || modname == "folder" || modname == "page" || modname == "book") {
            ASSERT_FALSE(module.value("contents", Json::array()).empty());
            for (const Json &content : module.at("contents")) {
                std::string url = content.at("fileurl").get<std::string>();
                url = url.substr(url.find("/webservice/pluginfile.php"));
                url = url.substr(0, url.find('?'));
                auto file = client->Get((url + "?token=" + token).c_str());
                ASSERT_TRUE(file);
                EXPECT_EQ(file->status, 200) << url;
                EXPECT_EQ(std::int64_t(file->body.size()), content.at("filesize").get<std::int64_t>()) << url;
            }
        }
    }
    std::set<std::string> wanted = kDispatched;
    wanted.insert("unknown");
    EXPECT_EQ(types, wanted) << "every type of the course screen in some demo course";

    // The grade book's activities are modules of their courses too.
    for (const std::int64_t course : kCoursesWithContents) {
        const Json grades = rest("gradereport_user_get_grade_items", "&courseid=" + std::to_string(course));
        for (const Json &item : grades.at("usergrades")[0].at("gradeitems")) {
            if (!item.contains("cmid") || !item.at("cmid").is_number_integer())
                continue;
            const auto module = byId.find(item.at("cmid").get<std::int64_t>());
            ASSERT_NE(module, byId.end()) << item.at("itemname");
            EXPECT_EQ(module->second.at("modname"), item.at("itemmodule"));
            EXPECT_EQ(module->second.at("instance"), item.at("iteminstance"));
        }
    }
}

TEST_F(MoodleDemoSetTest, TheQuizFunctionsAnswerOnTheRunCommandsSite)
{
    const Json quizzes = rest("mod_quiz_get_quizzes_by_courses", "&courseids[0]=2105").at("quizzes");
    ASSERT_EQ(quizzes.size(), 1u);
    EXPECT_EQ(quizzes[0].at("id"), 9121);
    EXPECT_EQ(rest("mod_quiz_get_quiz_access_information", "&quizid=9121").at("canattempt"), true);
    const Json started = rest("mod_quiz_start_attempt", "&quizid=9121");
    ASSERT_TRUE(started.contains("attempt")) << started.dump();
    const std::string attempt = std::to_string(started.at("attempt").at("id").get<std::int64_t>());
    const Json page = rest("mod_quiz_get_attempt_data", "&attemptid=" + attempt + "&page=0");
    ASSERT_FALSE(page.at("questions").empty());
    EXPECT_NE(page.at("questions")[0].at("html").get<std::string>().find("модели OSI"), std::string::npos)
        << "the quiz's questions are on its subject";
    EXPECT_EQ(started.at("attempt").at("layout"), "1,2,3,0,4,5,6,0");
}

// The quiz rules as a real site keeps them: a refused password is the rule's sentence as the
// error code and Moodle's stand-in "quiz/<code>" as the message; once every allowed attempt
// is made, the access information says why and a start makes no attempt, giving the reason
// as a warning.
TEST_F(MoodleDemoSetTest, TheQuizRulesRefuseAWrongPasswordAndAnAttemptTooMany)
{
    auto refused = client->Post("/webservice/rest/server.php",
                                "wstoken=" + token + "&moodlewsrestformat=json&wsfunction=mod_quiz_start_attempt&quizid=502"
                                    "&preflightdata[0][name]=quizpassword&preflightdata[0][value]=kelmor-quis",
                                "application/x-www-form-urlencoded");
    ASSERT_TRUE(refused);
    const Json refusal = Json::parse(refused->body);
    EXPECT_EQ(refusal.at("exception"), "moodle_exception");
    EXPECT_EQ(refusal.at("message"), "quiz/" + refusal.at("errorcode").get<std::string>());

    // 9121 allows two attempts and one is made: the second starts, a third does not.
    EXPECT_EQ(rest("mod_quiz_get_quiz_access_information", "&quizid=9121").at("preventnewattemptreasons"), Json::array());
    const Json second = rest("mod_quiz_start_attempt", "&quizid=9121");
    const std::string id = std::to_string(second.at("attempt").at("id").get<std::int64_t>());
    EXPECT_EQ(second.at("attempt").at("attempt"), 2);
    EXPECT_EQ(rest("mod_quiz_get_quiz_access_information", "&quizid=9121").at("preventnewattemptreasons"), Json::array())
        << "an open attempt is continued, not refused";
    EXPECT_EQ(rest("mod_quiz_process_attempt", "&attemptid=" + id + "&finishattempt=1").at("state"), "finished");

    const Json access = rest("mod_quiz_get_quiz_access_information", "&quizid=9121");
    EXPECT_EQ(access.at("preventnewattemptreasons"), Json::array({"Больше попыток не разрешено"}));
    EXPECT_EQ(access.at("isfinished"), true);
    const Json third = rest("mod_quiz_start_attempt", "&quizid=9121");
    EXPECT_EQ(third.at("attempt"), Json::array());
    ASSERT_EQ(third.at("warnings").size(), 1u);
    EXPECT_EQ(third.at("warnings")[0].at("message"), "Больше попыток не разрешено");
    EXPECT_EQ(third.at("warnings")[0].at("warningcode"), "1");
    EXPECT_EQ(rest("mod_quiz_get_user_attempts", "&quizid=9121").at("attempts").size(), 2u);
}

// Each student's attempts are their own: the list, the best grade and the attempt count are
// the caller's, and another student's attempt is refused to every read and write.
TEST_F(MoodleDemoSetTest, EachStudentHasOnlyTheirOwnAttempts)
{
    const Json hers = rest("mod_quiz_get_user_attempts", "&quizid=501").at("attempts");
    ASSERT_EQ(hers.size(), 1u);
    EXPECT_EQ(hers[0].at("userid"), 5120);
    EXPECT_EQ(rest("mod_quiz_get_user_attempts", "&quizid=9311").at("attempts"), Json::array());

    ASSERT_NO_FATAL_FAILURE(signIn("morozov.is", "kelmor-second"));
    EXPECT_EQ(rest("mod_quiz_get_user_attempts", "&quizid=501").at("attempts"), Json::array());
    EXPECT_EQ(rest("mod_quiz_get_user_best_grade", "&quizid=501").at("hasgrade"), false);
    const Json his = rest("mod_quiz_get_user_attempts", "&quizid=9311").at("attempts");
    ASSERT_EQ(his.size(), 1u);
    EXPECT_EQ(his[0].at("userid"), 5187);
    EXPECT_EQ(rest("mod_quiz_get_user_best_grade", "&quizid=9311").at("grade"), 2.5);
    for (const std::string &call : {std::string("mod_quiz_get_attempt_review&attemptid=9001"),
                                    std::string("mod_quiz_get_attempt_summary&attemptid=9001"),
                                    std::string("mod_quiz_get_attempt_data&attemptid=9001&page=0"),
                                    std::string("mod_quiz_save_attempt&attemptid=9001")}) {
        SCOPED_TRACE(call);
        const std::size_t split = call.find('&');
        EXPECT_EQ(refused(call.substr(0, split), call.substr(split)).value("errorcode", ""), "notyourattempt");
    }
    // Her attempt of 501 counts for her only: his first starts as number 1.
    const Json started = rest("mod_quiz_start_attempt", "&quizid=501").at("attempt");
    EXPECT_EQ(started.at("attempt"), 1);
    EXPECT_EQ(started.at("userid"), 5187);
}

// A finished attempt is reviewed as the site grades it from the saved answers: each
// question's state, mark and words in its header, the answers kept and marked right or
// wrong with every control read-only, the right answer below, the attempt's sum and the
// grade on the quiz's scale; an essay waits for the teacher and holds back the sum.
TEST_F(MoodleDemoSetTest, AFinishedAttemptIsReviewedGradedFromItsSavedAnswers)
{
    // Starts an attempt of 501 and finishes it with `answers` (slot → field → value).
    const auto finished = [&](const std::map<int, std::map<std::string, std::string>> &answers) {
        const Json attempt = rest("mod_quiz_start_attempt", "&quizid=501").at("attempt");
        const std::string id = std::to_string(attempt.at("id").get<std::int64_t>());
        const std::string prefix = "q" + std::to_string(attempt.at("uniqueid").get<std::int64_t>()) + ":";
        std::string fields = "&attemptid=" + id + "&finishattempt=1";
        int i = 0;
        const auto add = [&](const std::string &name, const std::string &value) {
            const std::string at = "&data[" + std::to_string(i++) + "]";
            fields += at + "[name]=" + moodle_fields::encodedPath(name) + at + "[value]=" + moodle_fields::encodedPath(value);
        };
        for (const auto &[slot, values] : answers) {
            add(prefix + std::to_string(slot) + "_:sequencecheck", "1");
            for (const auto &[field, value] : values)
                add(prefix + std::to_string(slot) + "_" + field, value);
        }
        EXPECT_EQ(rest("mod_quiz_process_attempt", fields).at("state"), "finished");
        return id;
    };

    const std::string id = finished({{1, {{"answer", "2"}}},
                                     {2, {{"answer", "1"}}},
                                     {3, {{"choice0", "1"}, {"choice1", "0"}, {"choice2", "0"}}},
                                     {4, {{"sub0", "1"}, {"sub1", "0"}}},
                                     {5, {{"sub1_answer", " delete "}, {"sub2_answer", "1"}}},
                                     {7, {{"answer", "4,0"}}}});
    const Json review = rest("mod_quiz_get_attempt_review", "&attemptid=" + id);
    EXPECT_EQ(review.at("attempt").at("sumgrades"), "4.00000");
    EXPECT_EQ(review.at("grade"), "5.00");
    const struct {
        const char *state;
        const char *stateclass;
        const char *status;
        const char *mark;
        const char *header;
        std::vector<std::string> shown;
    } expected[] = {
        {"gradedright", "correct", "Верно", "1.00", "Баллов: 1,00 из 1,00",
         {"checked=\"checked\" disabled=\"disabled\" />", "Третья</label><i class=\"icon fa fa-check text-success",
          "<div class=\"rightanswer\">Правильный ответ: Третья</div>"}},
        {"gradedwrong", "incorrect", "Неверно", "0.00", "Баллов: 0,00 из 1,00",
         {"Верно</label><i class=\"icon fa fa-remove text-danger", "Правильный ответ: «Неверно»"}},
        {"gradedpartial", "partiallycorrect", "Частично правильный", "0.50", "Баллов: 0,50 из 1,00",
         {"SELECT</label><i class=\"icon fa fa-check text-success"}},
        {"gradedpartial", "partiallycorrect", "Частично правильный", "0.50", "Баллов: 0,50 из 1,00",
         {"sub0\" disabled=\"disabled\">", "</select><i class=\"icon fa fa-check text-success"}},
        {"gradedright", "correct", "Верно", "1.00", "Баллов: 1,00 из 1,00",
         {"value=\" delete \"", "readonly=\"readonly\" /><i class=\"icon fa fa-check text-success"}},
        {"gaveup", "notanswered", "Ответа не было", "", "Максимальный балл: 1,00", {"Правильный ответ: SQL"}},
        {"gradedright", "correct", "Верно", "1.00", "Баллов: 1,00 из 1,00", {"value=\"4,0\""}},
        {"gaveup", "notanswered", "Ответа не было", "", "Максимальный балл: 1,00", {"qtype_essay_response readonly"}},
    };
    const Json &questions = review.at("questions");
    ASSERT_EQ(questions.size(), std::size(expected));
    for (std::size_t i = 0; i < questions.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const Json &question = questions[i];
        const auto &want = expected[i];
        EXPECT_EQ(question.at("state"), want.state);
        EXPECT_EQ(question.at("stateclass"), want.stateclass);
        EXPECT_EQ(question.at("status"), want.status);
        EXPECT_EQ(question.at("mark"), want.mark);
        EXPECT_EQ(question.at("maxmark"), 1);
        const std::string html = question.at("html").get<std::string>();
        std::string block = html.substr(0, html.find('>'));
        std::replace(block.begin(), block.end(), '"', ' ');
        EXPECT_NE(block.find(std::string(" ") + want.stateclass + " "), std::string::npos) << block;
        EXPECT_EQ(html.find("notyetanswered"), std::string::npos) << html;
        EXPECT_NE(html.find(std::string("<div class=\"state\">") + want.status + "</div><div class=\"grade\">" + want.header
                            + "</div>"),
                  std::string::npos)
            << html;
        for (const std::string &part : want.shown)
            EXPECT_NE(html.find(part), std::string::npos) << part << " in " << html;
        // Nothing of the review can be changed.
        for (std::size_t at = html.find("<input"); at != std::string::npos; at = html.find("<input", at + 1)) {
            const std::string tag = html.substr(at, html.find('>', at) - at);
            if (tag.find("type=\"hidden\"") == std::string::npos) {
                EXPECT_TRUE(tag.find("disabled=") != std::string::npos || tag.find("readonly=") != std::string::npos) << tag;
            }
        }
        EXPECT_EQ(html.find("<textarea"), std::string::npos);
    }
    // The unanswered matching row and the unticked wrong box carry no mark.
    EXPECT_EQ(questions[3].at("html").get<std::string>().find("fa-remove"), std::string::npos);

    // An answered essay waits for the teacher: no mark, no sum, no grade; its text shows as
    // text. The best grade stays the earlier attempt's.
    const std::string essay = finished({{8, {{"answer", "Первая строка\n<b>вторая</b>"}}}});
    const Json waiting = rest("mod_quiz_get_attempt_review", "&attemptid=" + essay);
    EXPECT_EQ(waiting.at("attempt").at("sumgrades"), nullptr);
    EXPECT_EQ(waiting.at("grade"), "");
    const Json &last = waiting.at("questions").back();
    EXPECT_EQ(last.at("state"), "needsgrading");
    EXPECT_EQ(last.at("status"), "Требуется оценка");
    EXPECT_NE(last.at("html").get<std::string>().find(
                  "<div class=\"qtype_essay_response readonly\">Первая строка<br />&lt;b&gt;вторая&lt;/b&gt;</div>"),
              std::string::npos)
        << last.at("html");
    EXPECT_EQ(rest("mod_quiz_get_user_best_grade", "&quizid=501").at("grade"), 7.5);

    // The earlier attempt of the fixture is graded from its own answers: 6 of 8, 7.5 of 10.
    const Json earlier = rest("mod_quiz_get_attempt_review", "&attemptid=9001");
    EXPECT_EQ(earlier.at("attempt").at("sumgrades"), "6.00000");
    EXPECT_EQ(earlier.at("grade"), "7.50");
    EXPECT_EQ(earlier.at("questions").back().at("state"), "mangrright");
}

// Every forum the site lists is a module of its course, as on a real site.
TEST_F(MoodleDemoSetTest, EveryForumIsAModuleOfItsCourse)
{
    // The demo student's courses, this semester's and the last one's.
    const std::int64_t ids[] = {1901, 1902, 2101, 2102, 2103, 2104, 2105, 2106, 2107, 2108};
    std::string courses;
    int index = 0;
    for (const std::int64_t id : ids)
        courses += "&courseids[" + std::to_string(index++) + "]=" + std::to_string(id);
    const Json forums = rest("mod_forum_get_forums_by_courses", courses);
    ASSERT_GE(forums.size(), 12u);
    for (const Json &forum : forums) {
        SCOPED_TRACE(forum.at("id").get<std::int64_t>());
        const std::int64_t course = forum.at("course").get<std::int64_t>();
        bool found = false;
        for (const Json &section : rest("core_course_get_contents", "&courseid=" + std::to_string(course))) {
            for (const Json &module : section.at("modules")) {
                if (module.at("id") == forum.at("cmid")) {
                    found = true;
                    EXPECT_EQ(module.at("modname"), "forum");
                    EXPECT_EQ(module.at("instance"), forum.at("id"));
                    EXPECT_EQ(module.at("name"), forum.at("name"));
                }
            }
        }
        EXPECT_TRUE(found) << "forum " << forum.at("id") << " of course " << course;
    }
}

TEST_F(MoodleDemoSetTest, DeadlinesAndAQuizLieInTheNextThirtyDaysOfAnyNow)
{
    const std::map<std::int64_t, Json> byId = modules();
    const std::int64_t realNow = std::int64_t(std::time(nullptr));
    const std::int64_t testClock = 1788253200; // 2026-09-01 09:00 UTC, the tests' fake clock
    for (const std::int64_t now : {realNow, testClock, testClock + 150 * 86400}) {
        SCOPED_TRACE(now);
        const std::int64_t until = now + 30 * 86400;
        const Json reply = rest("core_calendar_get_action_events_by_timesort",
                                "&timesortfrom=" + std::to_string(now) + "&timesortto=" + std::to_string(until));
        int assignments = 0;
        int quizzes = 0;
        for (const Json &event : reply.at("events")) {
            const std::int64_t at = event.at("timesort").get<std::int64_t>();
            EXPECT_GE(at, now);
            EXPECT_LE(at, until);
            assignments += event.at("modulename") == "assign";
            quizzes += event.at("modulename") == "quiz";
            // The event's module is the activity it names.
            const std::string url = event.at("url").get<std::string>();
            const std::int64_t cmid = std::stoll(url.substr(url.find("?id=") + 4));
            const auto module = byId.find(cmid);
            ASSERT_NE(module, byId.end()) << url;
            EXPECT_EQ(module->second.at("instance"), event.at("instance"));
            EXPECT_EQ(module->second.at("course"), event.at("course").at("id"));
        }
        EXPECT_GE(assignments, 1);
        EXPECT_GE(quizzes, 1);
    }
    // Without a start the events count from today, and the activities' own dates agree.
    std::map<std::int64_t, std::int64_t> dates; // instance → due date or closing time
    const Json assignmentCourses = rest("mod_assign_get_assignments", courseIds());
    for (const Json &course : assignmentCourses.at("courses"))
        for (const Json &assignment : course.at("assignments"))
            dates[assignment.at("id").get<std::int64_t>()] = assignment.at("duedate").get<std::int64_t>();
    const Json quizzes = rest("mod_quiz_get_quizzes_by_courses", courseIds());
    for (const Json &quiz : quizzes.at("quizzes"))
        dates[quiz.at("id").get<std::int64_t>()] = quiz.at("timeclose").get<std::int64_t>();
    const Json today = rest("core_calendar_get_action_events_by_timesort");
    ASSERT_FALSE(today.at("events").empty());
    for (const Json &event : today.at("events")) {
        SCOPED_TRACE(event.at("name").get<std::string>());
        const std::int64_t at = event.at("timesort").get<std::int64_t>();
        EXPECT_GE(at, realNow - 86400);
        EXPECT_LE(at, realNow + 30 * 86400);
        EXPECT_EQ(dates[event.at("instance").get<std::int64_t>()], at);
    }
}

// The teacher's course files are real ones: each is served as the site lists it (its type, its
// size, a page as HTML with its links on this site), and the fixture's own members stay out
// of the answer.
TEST_F(MoodleDemoSetTest, TheTeachersCourseFilesAreServedWithTheirOwnBytes)
{
    ASSERT_NO_FATAL_FAILURE(signIn("teacher.petrov"));
    const std::string site = "http://" + service.host() + ":" + std::to_string(service.port());

    // The start of each kind of file, by its name's ending.
    const std::vector<std::pair<std::string, std::string>> heads = {
        {".pdf", "%PDF-"}, {".png", "\x89PNG"}, {".webp", "RIFF"}, {".html", "<!DOCTYPE html>"},
        {".txt", "Список литературы"}, {".csv", "Неделя;Тема"}};
    std::set<std::string> seen;
    for (const Json &section : rest("core_course_get_contents", "&courseid=1911")) {
        for (const Json &module : section.at("modules")) {
            for (const Json &content : module.value("contents", Json::array())) {
                if (content.at("type") != "file")
                    continue;
                const std::string name = content.at("filename").get<std::string>();
                SCOPED_TRACE(std::to_string(module.at("id").get<std::int64_t>()) + " " + name);
                EXPECT_FALSE(content.contains("body"));
                std::string url = content.at("fileurl").get<std::string>();
                url = url.substr(url.find("/webservice/pluginfile.php"));
                url = url.substr(0, url.find('?'));
                auto file = client->Get((url + "?token=" + token).c_str());
                ASSERT_TRUE(file);
                ASSERT_EQ(file->status, 200);
                const bool page = name == "index.html";
                if (page) {
                    EXPECT_EQ(content.at("filesize"), 0);
                    EXPECT_EQ(file->body.find("{site}"), std::string::npos);
                } else {
                    EXPECT_EQ(std::int64_t(file->body.size()), content.at("filesize").get<std::int64_t>());
                    EXPECT_EQ(file->get_header_value("Content-Type"), content.at("mimetype"));
                }
                for (const auto &[ending, head] : heads) {
                    if (name.ends_with(ending)) {
                        EXPECT_TRUE(file->body.starts_with(head)) << file->body.substr(0, 16);
                        seen.insert(ending);
                    }
                }
                if (name.ends_with(".pdf")) {
                    EXPECT_NE(file->body.find("/Count 2"), std::string::npos) << "a PDF of two pages";
                }
                if (module.at("id") == 77036 && page) {
                    EXPECT_NE(file->body.find("href=\"" + site + "/mod/book/view.php?id=77037\""), std::string::npos);
                }
            }
        }
    }
    EXPECT_EQ(seen.size(), heads.size()) << "every kind of file in the teacher's course";
}

// The run command's site grades the teacher's own assignments as the grading tests' site
// does: every function the grade editor needs is offered, the reads agree with the
// assignment list and the submissions, a stored grade reads back with its comment and
// marks the submission graded, and the functions refuse a student.
TEST_F(MoodleDemoSetTest, TheTeachersAssignmentsAreGradedOnTheRunCommandsSite)
{
    ASSERT_NO_FATAL_FAILURE(signIn("teacher.petrov"));
    std::set<std::string> offered;
    const Json info = rest("core_webservice_get_site_info");
    for (const Json &function : info.at("functions"))
        offered.insert(function.at("name").get<std::string>());
    for (const char *needed : {"mod_assign_get_assignments", "core_course_get_course_module", "mod_assign_get_user_flags",
                               "mod_assign_get_submission_status", "mod_assign_get_grades", "mod_assign_save_grade",
                               "core_competency_get_scale_values", "core_grading_get_definitions"})
        EXPECT_TRUE(offered.count(needed)) << needed;

    // The essay (7712, module 77012, out of 10) is graded simply, without a marking workflow.
    Json essay;
    const Json listed = rest("mod_assign_get_assignments", "&courseids[0]=1911");
    for (const Json &course : listed.at("courses"))
        for (const Json &assignment : course.at("assignments"))
            if (assignment.at("id") == 7712)
                essay = assignment;
    ASSERT_TRUE(essay.is_object());
    EXPECT_EQ(essay.at("attemptreopenmethod"), "manual");
    EXPECT_EQ(essay.at("markingworkflow"), 0);
    const Json cm = rest("core_course_get_course_module", "&cmid=77012").at("cm");
    EXPECT_EQ(cm.at("instance"), 7712);
    EXPECT_EQ(cm.at("course"), 1911);
    EXPECT_EQ(cm.at("modname"), "assign");
    EXPECT_EQ(cm.at("advancedgrading"), Json::array({Json{{"area", "submissions"}, {"method", ""}}}));
    const Json areas = rest("core_grading_get_definitions", "&cmids[0]=77012&areaname=submissions").at("areas");
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].at("activemethod"), "");

    // Each submission of the list has its student's flags and status.
    const Json submissions = rest("mod_assign_get_submissions", "&assignmentids[0]=7712").at("assignments")[0].at("submissions");
    const Json flags = rest("mod_assign_get_user_flags", "&assignmentids[0]=7712").at("assignments")[0].at("userflags");
    ASSERT_EQ(flags.size(), submissions.size());
    for (const Json &submission : submissions) {
        const std::string user = std::to_string(submission.at("userid").get<std::int64_t>());
        SCOPED_TRACE(user);
        const Json last = rest("mod_assign_get_submission_status", "&assignid=7712&userid=" + user).at("lastattempt");
        EXPECT_EQ(last.at("submission").at("id"), submission.at("id"));
        EXPECT_EQ(last.at("submission").at("attemptnumber"), submission.at("attemptnumber"));
        EXPECT_EQ(last.at("graded"), submission.at("gradingstatus") == "graded");
    }
    const Json before = rest("mod_assign_get_grades", "&assignmentids[0]=7712").at("assignments")[0].at("grades");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].at("userid"), 5121);

    // A grade of 5120's attempt 0 with a comment.
    EXPECT_TRUE(rest("mod_assign_save_grade",
                     "&assignmentid=7712&userid=5120&grade=9.5&attemptnumber=0&addattempt=0&workflowstate=&applytoall=0"
                     "&plugindata[assignfeedbackcomments_editor][text]=%D0%A5%D0%BE%D1%80%D0%BE%D1%88%D0%BE"
                     "&plugindata[assignfeedbackcomments_editor][format]=1")
                    .is_null());
    const Json status = rest("mod_assign_get_submission_status", "&assignid=7712&userid=5120");
    EXPECT_EQ(status.at("lastattempt").at("graded"), true);
    EXPECT_EQ(status.at("feedback").at("grade").at("grade"), "9.50000");
    EXPECT_EQ(status.at("feedback").at("plugins")[0].at("editorfields")[0].at("text"), "Хорошо");
    EXPECT_EQ(rest("mod_assign_get_grades", "&assignmentids[0]=7712").at("assignments")[0].at("grades").size(), 2u);
    const Json after = rest("mod_assign_get_submissions", "&assignmentids[0]=7712").at("assignments")[0].at("submissions");
    const auto graded = std::find_if(after.begin(), after.end(), [](const Json &s) { return s.at("userid") == 5120; });
    ASSERT_NE(graded, after.end());
    EXPECT_EQ(graded->at("gradingstatus"), "graded");

    // A student reads none of it, and her own assignment's status is the student side's.
    ASSERT_NO_FATAL_FAILURE(signIn("sokolova.av"));
    EXPECT_EQ(refused("mod_assign_get_grades", "&assignmentids[0]=7712").value("errorcode", ""), "nopermissions");
    EXPECT_EQ(refused("mod_assign_get_submission_status", "&assignid=7712&userid=5120").value("errorcode", ""),
              "nopermissions");
    EXPECT_TRUE(rest("mod_assign_get_submission_status", "&assignid=6601").contains("lastattempt"));
}

} // namespace
} // namespace kelmor::sandbox
