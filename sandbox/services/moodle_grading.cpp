// The grading functions of the fake Moodle site (moodle_grading.h).

#include "sandbox/services/moodle_grading.h"

#include "sandbox/services/moodle_fields.h"

#include <cstdio>
#include <cstdlib>

namespace kelmor::sandbox {

namespace {

using Json = MoodleGrading::Json;
using moodle_fields::requireInteger;

constexpr std::int64_t kScale = 31;
constexpr std::int64_t kOtherScale = 32; // three items of other names, for an assignment moved to it

void merge(Json &target, const Json &members)
{
    for (const auto &[key, value] : members.items()) {
        if (value.is_null())
            target.erase(key);
        else
            target[key] = value;
    }
}

Json configRow(const char *subtype, const char *plugin, const char *name, const char *value)
{
    return Json{{"plugin", plugin}, {"subtype", subtype}, {"name", name}, {"value", value}};
}

MoodleFake::Exception missingRecord()
{
    return MoodleFake::Exception{"dml_missing_record_exception", "invalidrecord",
                                 "Can't find data record in database table."};
}

// An empty list of assignments with the warning that explains it (code 3).
Json explainedEmpty(std::int64_t assignmentId, const char *message)
{
    return Json{{"assignments", Json::array()},
                {"warnings", Json::array({Json{{"item", "assignment"},
                                               {"itemid", assignmentId},
                                               {"warningcode", "3"},
                                               {"message", message}}})}};
}

Json level(std::int64_t id, double score, const char *definition)
{
    return Json{{"id", id}, {"score", score}, {"definition", definition}, {"definitionformat", 1}};
}

// The ready rubric and marking guide every module has, as the site answers them.
Json rubricForm(std::int64_t created)
{
    return Json{{"id", 301},
                {"method", "rubric"},
                {"name", "Рубрика лабораторной работы"},
                {"description", "<p>Оценивается <b>решение</b> и&nbsp;отчёт.</p>"},
                {"descriptionformat", 1},
                {"status", 20},
                {"copiedfromid", nullptr},
                {"timecreated", created},
                {"usercreated", 77},
                {"timemodified", created + 600},
                {"usermodified", 77},
                {"timecopied", 0},
                {"rubric",
                 Json{{"rubric_criteria",
                       Json::array({Json{{"id", 402},
                                         {"sortorder", 2},
                                         {"description", "Оформление отчёта"},
                                         {"descriptionformat", 1},
                                         {"levels", Json::array({level(504, 0, "Нет отчёта"), level(505, 3, "Отчёт полный")})}},
                                    Json{{"id", 401},
                                         {"sortorder", 1},
                                         {"description", "Корректность решения"},
                                         {"descriptionformat", 1},
                                         {"levels", Json::array({level(501, 0, "Решение неверно"),
                                                                 level(502, 5, "Частично верно"),
                                                                 level(503, 10, "<p>Верно<br>и полно</p>")})}}})}}}};
}

Json guideForm(std::int64_t created)
{
    return Json{{"id", 302},
                {"method", "guide"},
                {"name", "Руководство по оцениванию"},
                {"description", "Баллы за алгоритм и код"},
                {"descriptionformat", 2},
                {"status", 20},
                {"copiedfromid", nullptr},
                {"timecreated", created},
                {"usercreated", 77},
                {"timemodified", created + 900},
                {"usermodified", 77},
                {"timecopied", 0},
                {"guide",
                 Json{{"guide_criteria",
                       Json::array({Json{{"id", 411},
                                         {"sortorder", 1},
                                         {"shortname", "Алгоритм"},
                                         {"description", "<p>Выбор и обоснование алгоритма</p>"},
                                         {"descriptionformat", 1},
                                         {"descriptionmarkers", "Проверьте асимптотику"},
                                         {"descriptionmarkersformat", 1},
                                         {"maxscore", 6}},
                                    Json{{"id", 412},
                                         {"sortorder", 2},
                                         {"shortname", "Код"},
                                         {"description", "Читаемость кода"},
                                         {"descriptionformat", 1},
                                         {"descriptionmarkers", ""},
                                         {"descriptionmarkersformat", 1},
                                         {"maxscore", 4.5}}})},
                      {"guide_comments",
                       Json::array({Json{{"id", 422}, {"sortorder", 2}, {"description", "Добавьте тесты"}, {"descriptionformat", 1}},
                                    Json{{"id", 421}, {"sortorder", 1}, {"description", "Хорошая работа"}, {"descriptionformat", 1}}})}}}};
}

} // namespace

MoodleGrading::MoodleGrading(MoodleFake &moodle) : m_moodle(moodle)
{
    struct Seed {
        std::int64_t id, module, grade, team, student, submission, attempt;
    };
    for (const Seed &s : {Seed{kPointsAssignment, 9901, 100, 0, 501, 6001, 0},
                          Seed{kScaleAssignment, 9902, -kScale, 0, 502, 6002, 1},
                          Seed{kTeamAssignment, 9903, 10, 1, 503, 6003, 0}}) {
        Assignment a;
        a.record = Json{{"id", s.id},
                        {"cmid", s.module},
                        {"course", kCourse},
                        {"name", "Задание " + std::to_string(s.id)},
                        {"grade", s.grade},
                        {"teamsubmission", s.team},
                        {"blindmarking", 0},
                        {"markingworkflow", 0},
                        {"markingallocation", 0},
                        {"markinganonymous", 0},
                        {"attemptreopenmethod", s.attempt > 0 ? "manual" : "none"},
                        {"maxattempts", -1},
                        {"gradepenalty", 0},
                        {"configs", Json::array({configRow("assignsubmission", "file", "enabled", "1"),
                                                 configRow("assignsubmission", "onlinetext", "enabled", "1"),
                                                 configRow("assignfeedback", "comments", "enabled", "1"),
                                                 configRow("assignfeedback", "comments", "commentinline", "0")})}};
        a.module = Json{{"id", s.module},
                        {"course", kCourse},
                        {"module", 1},
                        {"name", a.record["name"]},
                        {"modname", "assign"},
                        {"instance", s.id},
                        {"visible", 1},
                        {"advancedgrading", Json::array({Json{{"area", "submissions"}, {"method", ""}}})}};
        a.flags = Json{{"id", s.id * 10},
                       {"userid", s.student},
                       {"locked", 0},
                       {"mailed", 0},
                       {"extensionduedate", 0},
                       {"workflowstate", ""},
                       {"allocatedmarker", 0}};
        a.submission = Json{{"id", s.submission},
                            {"userid", s.student},
                            {"attemptnumber", s.attempt},
                            {"timecreated", m_clock - 5000},
                            {"timemodified", m_clock - 4000},
                            {"status", "submitted"},
                            {"groupid", 0},
                            {"assignment", s.id},
                            {"latest", 1},
                            {"plugins", Json::array()}};
        m_assignments[s.id] = std::move(a);
        m_definitions[s.module] = {{"rubric", rubricForm(m_clock - 9000)}, {"guide", guideForm(m_clock - 9000)}};
    }
    Assignment &scaled = m_assignments[kScaleAssignment];
    scaled.grade = Json{{"id", 7202},
                        {"assignment", kScaleAssignment},
                        {"userid", 502},
                        {"attemptnumber", 1},
                        {"timecreated", m_clock - 3000},
                        {"timemodified", m_clock - 2000},
                        {"grader", 77},
                        {"grade", "2.00000"}};
    scaled.feedback = Json{{"name", "comments"},
                           {"description", "Отзыв в виде комментария"},
                           {"text", "<p>Хорошо &amp; ясно</p><p>Вторая строка</p>"},
                           {"format", 1}};
}

std::shared_ptr<MoodleGrading> MoodleGrading::install(MoodleFake &moodle)
{
    std::shared_ptr<MoodleGrading> grading(new MoodleGrading(moodle));
    const std::weak_ptr<MoodleGrading> weak = grading;
    const auto bind = [weak](Json (MoodleGrading::*read)(const MoodleFake::Call &) const) {
        return [weak, read](const MoodleFake::Call &call, const MoodleFake::User &) {
            const auto self = weak.lock();
            if (!self)
                throw missingRecord();
            return ((*self).*read)(call);
        };
    };
    moodle.function("mod_assign_get_assignments", bind(&MoodleGrading::assignments));
    moodle.function("core_course_get_course_module", bind(&MoodleGrading::courseModule), {"cmid"});
    moodle.function("core_grading_get_definitions", bind(&MoodleGrading::definitions), {"cmids[0]", "areaname"});
    moodle.function("mod_assign_get_user_flags", bind(&MoodleGrading::userFlags), {"assignmentids[0]"});
    moodle.function("core_competency_get_scale_values", bind(&MoodleGrading::scaleValues), {"scaleid"});
    moodle.function("mod_assign_get_submission_status", bind(&MoodleGrading::submissionStatus), {"assignid"});
    moodle.function("mod_assign_get_grades", bind(&MoodleGrading::grades), {"assignmentids[0]"});
    moodle.function(
        "mod_assign_save_grade",
        [weak](const MoodleFake::Call &call, const MoodleFake::User &user) {
            const auto self = weak.lock();
            if (!self)
                throw missingRecord();
            return self->saveGrade(call, user);
        },
        {"assignmentid", "userid", "grade", "attemptnumber", "addattempt", "workflowstate", "applytoall"});
    return grading;
}

MoodleGrading::Assignment &MoodleGrading::at(std::int64_t assignmentId)
{
    return m_assignments.at(assignmentId);
}

const MoodleGrading::Assignment *MoodleGrading::find(std::int64_t assignmentId) const
{
    const auto it = m_assignments.find(assignmentId);
    return it == m_assignments.end() ? nullptr : &it->second;
}

void MoodleGrading::setAssignment(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    merge(at(assignmentId).record, members);
}

void MoodleGrading::addConfig(std::int64_t assignmentId, const Json &row)
{
    const std::lock_guard lock(m_mutex);
    at(assignmentId).record["configs"].push_back(row);
}

void MoodleGrading::setModule(std::int64_t moduleId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    for (auto &[id, a] : m_assignments)
        if (a.module["id"] == moduleId)
            merge(a.module, members);
}

void MoodleGrading::setDefinition(std::int64_t moduleId, const std::string &method, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    merge(m_definitions.at(moduleId).at(method), members);
}

Json MoodleGrading::definitions(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t cmid = requireInteger(call, "cmids[0]");
    if (call.fields.get("areaname") != "submissions")
        throw MoodleFake::invalidParameter();
    const bool activeOnly = call.fields.get("activeonly").value_or("0") == "1";
    for (const auto &[id, a] : m_assignments) {
        if (a.module["id"] != cmid)
            continue;
        std::string method;
        for (const Json &area : a.module.value("advancedgrading", Json::array()))
            if (area.value("area", "") == "submissions" && area["method"].is_string())
                method = area["method"].get<std::string>();
        Json definitions = Json::array();
        for (const auto &[name, form] : m_definitions.at(cmid))
            if (!activeOnly || name == method)
                definitions.push_back(form);
        return Json{{"areas", Json::array({Json{{"cmid", cmid},
                                                 {"contextid", 95000 + cmid},
                                                 {"component", "mod_assign"},
                                                 {"areaname", "submissions"},
                                                 {"activemethod", method},
                                                 {"definitions", std::move(definitions)}}})},
                    {"warnings", Json::array()}};
    }
    throw missingRecord();
}

void MoodleGrading::setFlags(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    merge(at(assignmentId).flags, members);
}

void MoodleGrading::setSubmission(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    merge(at(assignmentId).submission, members);
}

void MoodleGrading::setGrade(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    merge(at(assignmentId).grade, members);
}

void MoodleGrading::setFeedbackPlugins(std::int64_t assignmentId, Json plugins)
{
    const std::lock_guard lock(m_mutex);
    at(assignmentId).plugins = std::move(plugins);
}

void MoodleGrading::forbidScale(bool forbid)
{
    const std::lock_guard lock(m_mutex);
    m_scaleForbidden = forbid;
}

void MoodleGrading::refuseSaves(bool refuse)
{
    const std::lock_guard lock(m_mutex);
    m_refuseSaves = refuse;
}

void MoodleGrading::loseNextSaveAnswer()
{
    MoodleFake::Reply lost;
    lost.body = "null                                ";
    lost.cutShort = true;
    lost.afterHandler = true;
    m_moodle.planReply("mod_assign_save_grade", lost);
}

Json MoodleGrading::gradeOf(std::int64_t assignmentId) const
{
    const std::lock_guard lock(m_mutex);
    const Assignment *a = find(assignmentId);
    return a ? a->grade : Json();
}

int MoodleGrading::savesStored() const
{
    const std::lock_guard lock(m_mutex);
    return m_saves;
}

Json MoodleGrading::assignments(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    Json courses = Json::array();
    if (call.fields.get("courseids[0]") == std::to_string(kCourse)) {
        Json list = Json::array();
        for (const auto &[id, a] : m_assignments)
            list.push_back(a.record);
        courses.push_back(Json{{"id", kCourse}, {"fullname", "Оценивание"}, {"assignments", std::move(list)}});
    }
    return Json{{"courses", std::move(courses)}, {"warnings", Json::array()}};
}

Json MoodleGrading::courseModule(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t cmid = requireInteger(call, "cmid");
    for (const auto &[id, a] : m_assignments)
        if (a.module["id"] == cmid)
            return Json{{"cm", a.module}, {"warnings", Json::array()}};
    throw missingRecord();
}

Json MoodleGrading::userFlags(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t id = requireInteger(call, "assignmentids[0]");
    const Assignment *a = find(id);
    if (!a)
        return explainedEmpty(id, "No access rights in module context");
    return Json{{"assignments", Json::array({Json{{"assignmentid", id}, {"userflags", Json::array({a->flags})}}})},
                {"warnings", Json::array()}};
}

Json MoodleGrading::scaleValues(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    if (m_scaleForbidden)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (View competency frameworks)."};
    const std::int64_t scale = requireInteger(call, "scaleid");
    if (scale == kOtherScale)
        return Json::array({Json{{"id", 1}, {"name", "Слабо"}}, Json{{"id", 2}, {"name", "Средне"}},
                            Json{{"id", 3}, {"name", "Сильно"}}});
    if (scale != kScale)
        throw missingRecord();
    return Json::array({Json{{"id", 1}, {"name", "Неудовлетворительно"}},
                        Json{{"id", 2}, {"name", "Удовлетворительно"}},
                        Json{{"id", 3}, {"name", "Отлично"}}});
}

Json MoodleGrading::submissionStatus(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const Assignment *a = find(requireInteger(call, "assignid"));
    if (!a || requireInteger(call, "userid", 0) != a->submission["userid"].get<std::int64_t>())
        throw missingRecord();
    Json reply{{"lastattempt", Json{{"submission", a->submission}, {"graded", !a->grade.is_null()}}}};
    if (!a->grade.is_null()) {
        Json plugins = a->plugins;
        if (plugins.is_null())
            plugins = Json::array({Json{{"type", "comments"},
                                        {"name", "Отзыв в виде комментария"},
                                        {"fileareas", Json::array()},
                                        {"editorfields", Json::array({a->feedback})}}});
        reply["feedback"] = Json{{"grade", a->grade}, {"gradefordisplay", a->grade["grade"]}, {"plugins", std::move(plugins)}};
    }
    reply["warnings"] = Json::array();
    return reply;
}

Json MoodleGrading::grades(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t id = requireInteger(call, "assignmentids[0]");
    const Assignment *a = find(id);
    if (!a || a->grade.is_null())
        return explainedEmpty(id, "No grades found");
    return Json{{"assignments", Json::array({Json{{"assignmentid", id}, {"grades", Json::array({a->grade})}}})},
                {"warnings", Json::array()}};
}

Json MoodleGrading::saveGrade(const MoodleFake::Call &call, const MoodleFake::User &user)
{
    const std::lock_guard lock(m_mutex);
    if (m_refuseSaves)
        throw MoodleFake::Exception{"moodle_exception", "couldnotsavegrade", "Could not save grade"};
    const auto it = m_assignments.find(requireInteger(call, "assignmentid"));
    if (it == m_assignments.end())
        throw missingRecord();
    Assignment &a = it->second;
    const std::int64_t userId = requireInteger(call, "userid");
    const std::int64_t attempt = requireInteger(call, "attemptnumber");
    if (userId != a.submission["userid"].get<std::int64_t>() || attempt != a.submission["attemptnumber"].get<std::int64_t>())
        throw MoodleFake::invalidParameter();
    const std::string gradeText = call.fields.get("grade").value_or("");
    char *end = nullptr;
    const double grade = std::strtod(gradeText.c_str(), &end);
    if (gradeText.empty() || *end != '\0')
        throw MoodleFake::invalidParameter();
    char stored[64];
    std::snprintf(stored, sizeof stored, "%.5f", grade);
    const std::int64_t created = a.grade.is_null() ? m_clock : a.grade["timecreated"].get<std::int64_t>();
    m_clock += 60;
    a.grade = Json{{"id", a.grade.is_null() ? 7200 + it->first % 100 : a.grade["id"].get<std::int64_t>()},
                   {"assignment", it->first},
                   {"userid", userId},
                   {"attemptnumber", attempt},
                   {"timecreated", created},
                   {"timemodified", m_clock},
                   {"grader", user.id},
                   {"grade", stored}};
    a.feedback = Json{{"name", "comments"},
                      {"description", "Отзыв в виде комментария"},
                      {"text", call.fields.get("plugindata[assignfeedbackcomments_editor][text]").value_or("")},
                      {"format", std::atoi(call.fields.get("plugindata[assignfeedbackcomments_editor][format]").value_or("1").c_str())}};
    ++m_saves;
    return nullptr;
}

} // namespace kelmor::sandbox
