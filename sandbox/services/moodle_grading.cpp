// The grading functions of the fake Moodle site (moodle_grading.h).

#include "sandbox/services/moodle_grading.h"

#include "sandbox/services/moodle_fields.h"

#include "sandbox/fixtures.h"
#include "sandbox/services/moodle_teaching.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace kelmor::sandbox {

namespace {

using Json = MoodleGrading::Json;
using moodle_fields::requireInteger;

// Keeps a small grade book in memory and serves the web service functions a teacher's client
// grades with. Two installers fill it, one with a fixed course of three assignments and one from a
// fixture of a teacher's courses, and both seed before they register functions, since seeding
// takes no lock. Each assignment joins its record, its course module and its students, who carry a
// submission, flags, a grade and feedback. Reads build replies from that state, setters merge test
// changes into it, and saveGrade() writes the grade that later reads return. m_mutex guards the
// state once calls can arrive.
constexpr std::int64_t kScale = 31;
constexpr std::int64_t kOtherScale = 32; // three items of other names, for an assignment moved to it

// Members are replaced whole, without merging nested objects, and a null removes its key:
// {"grade": 50, "name": null} sets the grade and drops the name. So a member can't be set to null
// this way. A null target becomes an object on its first assignment, but erasing from a null
// target throws.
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
    // userFlags() answers with this for an assignment it does not hold, and grades() when there is
    // no grade row. The call still succeeds, so a client has to read the warning to learn why the
    // list is empty.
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
    // The criteria stand in the reverse of their "sortorder", so a reader that trusts array order
    // shows them wrongly. The best levels add up to 10 + 3 = 13 points.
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
    // The comments stand in the reverse of their "sortorder", unlike the criteria. The maximum is
    // 6 + 4.5 = 10.5, so scores here are not all whole numbers.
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

// Keeps a reference, so the fake must outlive this object. The book is empty until one of the
// installers seeds it.
MoodleGrading::MoodleGrading(MoodleFake &moodle) : m_moodle(moodle) {}

// The record needs "id", "cmid", "course" and "name", and each submission a "userid"; at() throws
// when one is missing. Takes no lock, as it runs while seeding.
void MoodleGrading::addAssignment(Json record, const Json &submissions)
{
    const std::int64_t id = record.at("id").get<std::int64_t>();
    const std::int64_t module = record.at("cmid").get<std::int64_t>();
    Assignment a;
    // Built before the record is moved away below. The empty "method" means simple grading, until
    // setModule() names "rubric" or "guide".
    a.module = Json{{"id", module},
                    {"course", record.at("course")},
                    {"module", 1},
                    {"name", record.at("name")},
                    {"modname", "assign"},
                    {"instance", id},
                    {"visible", 1},
                    {"advancedgrading", Json::array({Json{{"area", "submissions"}, {"method", ""}}})}};
    a.record = std::move(record);
    for (const Json &submission : submissions) {
        const std::int64_t student = submission.at("userid").get<std::int64_t>();
        Student &s = a.students[student];
        s.submission = submission;
        // The student was already inserted above, so the size is at least 1 and numbering starts
        // at 0: for assignment 70 the first student's flags get id 700 and the second's 701.
        s.flags = Json{{"id", id * 10 + std::int64_t(a.students.size()) - 1},
                       {"userid", student},
                       {"locked", 0},
                       {"mailed", 0},
                       {"extensionduedate", 0},
                       {"workflowstate", ""},
                       {"allocatedmarker", 0}};
    }
    // An assignment seeded again under the same id replaces the earlier one with all its students.
    m_assignments[id] = std::move(a);
    // Both forms are stored for every module whatever its active method, so a test can switch
    // methods without adding a form. Their times derive from m_clock, which therefore has to be
    // set before assignments are added.
    m_definitions[module] = {{"rubric", rubricForm(m_clock - 9000)}, {"guide", guideForm(m_clock - 9000)}};
}

// One student per assignment, so the setters that take just an assignment id reach that student.
void MoodleGrading::seedGradingCourse()
{
    struct Seed {
        std::int64_t id, module, grade, team, student, submission, attempt;
    };
    // The values follow the order of Seed's members. A negative grade names a scale, as in Moodle:
    // -31 means scale 31, which scaleValues() serves. The scale assignment is on attempt 1, so it
    // also gets manual reopening.
    for (const Seed &s : {Seed{kPointsAssignment, 9901, 100, 0, 501, 6001, 0},
                          Seed{kScaleAssignment, 9902, -kScale, 0, 502, 6002, 1},
                          Seed{kTeamAssignment, 9903, 10, 1, 503, 6003, 0}}) {
        Json record{{"id", s.id},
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
        const Json submission{{"id", s.submission},
                              {"userid", s.student},
                              {"attemptnumber", s.attempt},
                              {"timecreated", m_clock - 5000},
                              {"timemodified", m_clock - 4000},
                              {"status", "submitted"},
                              {"groupid", 0},
                              {"assignment", s.id},
                              {"latest", 1},
                              {"plugins", Json::array()}};
        addAssignment(std::move(record), Json::array({submission}));
    }
    // Looked up after the loop, since the assignment has to exist. The grade carries attempt 1
    // like the submission, and "2.00000" is the second item of the scale, written with five
    // decimals as saveGrade() stores it.
    Student &scaled = studentOf(kScaleAssignment);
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

// Setting m_teacher changes how the whole object behaves: checkAccess() admits that login alone,
// new grades draw ids from m_nextGrade, and saves are passed on to the teacher's submission list.
void MoodleGrading::seedTeachersCourses()
{
    const Json data = Json::parse(readFixture("moodle/teaching_petrov.json"));
    m_teacher = data.at("teacher").get<std::string>();
    // Starts at the real time and must be set before the loop, because addAssignment() dates the
    // forms from it. After that the clock moves by saves alone.
    m_clock = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto &[course, list] : data.at("assignments").items()) {
        for (const Json &assignment : list) {
            const std::int64_t id = assignment.at("id").get<std::int64_t>();
            // An assignment without submissions in the fixture gets an empty list, and so no
            // students.
            const Json listed = data.at("submissions").value(std::to_string(id), Json::array());
            Json submissions = Json::array();
            // Works on a copy of each submission: the workflow loop below still needs
            // "gradingstatus" from the untouched list.
            for (Json submission : listed) {
                // The status read shows the attempt, not its files and texts.
                submission["plugins"] = Json::array();
                submission.erase("gradingstatus");
                submissions.push_back(std::move(submission));
            }
            addAssignment(assignment, submissions);
            if (assignment.value("markingworkflow", 0) == 0)
                continue;
            // Under a marking workflow the list's grading status is the student's state in it.
            for (const Json &submission : listed) {
                // "notgraded" becomes the empty state that flags start with; another state, such
                // as "released", is taken over as it stands.
                const std::string state = submission.value("gradingstatus", "");
                at(id).students.at(submission.at("userid").get<std::int64_t>()).flags["workflowstate"] =
                    state == "notgraded" ? "" : state;
            }
        }
    }
    for (const auto &[id, list] : data.at("grades").items()) {
        // Grades are read after all the assignments, as a row attaches to a student already there.
        // A row for an unknown assignment, or for a student without a submission, throws.
        Assignment &a = at(std::stoll(id));
        for (const Json &row : list) {
            const std::int64_t userId = row.at("userid").get<std::int64_t>();
            Student &s = a.students.at(userId);
            // The fixture row has no attempt and one time, so the attempt comes from the
            // submission and both times are the same.
            s.grade = Json{{"id", row.at("id")},
                           {"assignment", a.record.at("id")},
                           {"userid", userId},
                           {"attemptnumber", s.submission.at("attemptnumber")},
                           {"timecreated", row.at("timemodified")},
                           {"timemodified", row.at("timemodified")},
                           {"grader", row.at("grader")},
                           {"grade", row.at("grade")}};
            s.feedback = Json{{"name", "comments"},
                              {"description", "Отзыв в виде комментария"},
                              {"text", row.at("comment")},
                              {"format", 1}};
            // Keeps the next id above every seeded one: after rows 40 and 55 it is at least 56, so
            // a new grade can't share an id with a fixture grade.
            m_nextGrade = std::max(m_nextGrade, row.at("id").get<std::int64_t>() + 1);
        }
    }
}

// The site holds the functions that hold the grading.
MoodleFake::Handler MoodleGrading::bound(const std::shared_ptr<MoodleGrading> &self, Read read)
{
    // The captured share keeps the object alive for as long as the function table holds the
    // handler. Access is checked before the read, so a stranger gets the permission error even for
    // an id that does not exist.
    return [self, read](const MoodleFake::Call &call, const MoodleFake::User &user) {
        self->checkAccess(user);
        return ((*self).*read)(call);
    };
}

// The functions both installers share. Array parameters are required by their first element, as
// the form spells it.
void MoodleGrading::registerFunctions(const std::shared_ptr<MoodleGrading> &self)
{
    MoodleFake &moodle = self->m_moodle;
    moodle.function("core_course_get_course_module", bound(self, &MoodleGrading::courseModule), {"cmid"});
    moodle.function("core_grading_get_definitions", bound(self, &MoodleGrading::definitions), {"cmids[0]", "areaname"});
    moodle.function("mod_assign_get_user_flags", bound(self, &MoodleGrading::userFlags), {"assignmentids[0]"});
    moodle.function("core_competency_get_scale_values", bound(self, &MoodleGrading::scaleValues), {"scaleid"});
    moodle.function("mod_assign_get_grades", bound(self, &MoodleGrading::grades), {"assignmentids[0]"});
    // Has its own lambda because saving also needs the user, who becomes the grader; the handlers
    // from bound() pass on the call alone.
    moodle.function(
        "mod_assign_save_grade",
        [self](const MoodleFake::Call &call, const MoodleFake::User &user) {
            self->checkAccess(user);
            return self->saveGrade(call, user);
        },
        {"assignmentid", "userid", "grade", "attemptnumber", "addattempt", "workflowstate", "applytoall"});
}

std::shared_ptr<MoodleGrading> MoodleGrading::install(MoodleFake &moodle)
{
    std::shared_ptr<MoodleGrading> grading(new MoodleGrading(moodle));
    grading->seedGradingCourse();
    registerFunctions(grading);
    // The assignment list is replaced in this installer alone; on the teacher's courses the list
    // already registered stays in place.
    moodle.function("mod_assign_get_assignments", bound(grading, &MoodleGrading::assignments));
    moodle.function("mod_assign_get_submission_status", bound(grading, &MoodleGrading::submissionStatus), {"assignid"});
    return grading;
}

// Must run after the student side has registered its status function, whose handler is fetched
// before function() replaces it.
std::shared_ptr<MoodleGrading> MoodleGrading::installOnTeachersCourses(MoodleFake &moodle)
{
    std::shared_ptr<MoodleGrading> grading(new MoodleGrading(moodle));
    grading->seedTeachersCourses();
    registerFunctions(grading);
    // The status of another assignment is the student side's, as before.
    const MoodleFake::Handler studentSide = moodle.handler("mod_assign_get_submission_status");
    const MoodleFake::Handler teacherSide = bound(grading, &MoodleGrading::submissionStatus);
    moodle.function(
        "mod_assign_get_submission_status",
        [grading, studentSide, teacherSide](const MoodleFake::Call &call, const MoodleFake::User &user) {
            bool own = false;
            {
                // The lock covers the lookup alone. teacherSide locks the same non-recursive mutex
                // again, so calling it inside this scope would deadlock.
                const std::lock_guard lock(grading->m_mutex);
                own = grading->find(requireInteger(call, "assignid")) != nullptr;
            }
            // An assignment held here goes to the teacher's side and its access check, so a
            // student asking about it is refused. Others go to the student side; if there is none,
            // the teacher's side answers with a missing record.
            return own || !studentSide ? teacherSide(call, user) : studentSide(call, user);
        },
        {"assignid"});
    return grading;
}

void MoodleGrading::checkAccess(const MoodleFake::User &user) const
{
    // In the fixed course m_teacher is empty and every user passes. It is read without the lock
    // because it is set while seeding, before a call can arrive.
    if (!m_teacher.empty() && user.login != m_teacher)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (Grade assignment)."};
}

MoodleGrading::Assignment &MoodleGrading::at(std::int64_t assignmentId)
{
    // Throws std::out_of_range for an unknown id, so a mistyped id in a test fails at once.
    // Handlers use find() instead and answer with a Moodle error. The caller holds the lock unless
    // it is seeding.
    return m_assignments.at(assignmentId);
}

MoodleGrading::Student &MoodleGrading::studentOf(std::int64_t assignmentId)
{
    // The first student in the map's order. The assignment must have at least one student.
    return at(assignmentId).students.begin()->second;
}

const MoodleGrading::Assignment *MoodleGrading::find(std::int64_t assignmentId) const
{
    const auto it = m_assignments.find(assignmentId);
    return it == m_assignments.end() ? nullptr : &it->second;
}

const MoodleGrading::Assignment *MoodleGrading::findByModule(std::int64_t moduleId) const
{
    // Assignments are keyed by their own id, so a module id needs a scan. The returned pointer
    // leads into the map and is to be used under the caller's lock.
    for (const auto &[id, a] : m_assignments)
        if (a.module["id"] == moduleId)
            return &a;
    return nullptr;
}

void MoodleGrading::setAssignment(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    // Changes the record alone. The module keeps its own copy of the name, which setModule()
    // changes.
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
    // An unknown module id changes nothing and raises no error, unlike setAssignment(). Leave "id"
    // as it is: this lookup and m_definitions both go by it.
    for (auto &[id, a] : m_assignments)
        if (a.module["id"] == moduleId)
            merge(a.module, members);
}

void MoodleGrading::setDefinition(std::int64_t moduleId, const std::string &method, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    // Throws unless the module is known and the method is "rubric" or "guide".
    merge(m_definitions.at(moduleId).at(method), members);
}

Json MoodleGrading::definitions(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t cmid = requireInteger(call, "cmids[0]");
    if (call.fields.get("areaname") != "submissions")
        throw MoodleFake::invalidParameter();
    // An omitted "activeonly" counts as "0", which returns both stored forms.
    const bool activeOnly = call.fields.get("activeonly").value_or("0") == "1";
    const Assignment *a = findByModule(cmid);
    if (!a)
        throw missingRecord();
    std::string method;
    // A null method, or no "submissions" area at all, leaves the name empty, which reads as simple
    // grading.
    for (const Json &area : a->module.value("advancedgrading", Json::array()))
        if (area.value("area", "") == "submissions" && area["method"].is_string())
            method = area["method"].get<std::string>();
    Json definitions = Json::array();
    // With "activeonly" and "guide" active, the guide alone is returned. With simple grading the
    // empty name matches no form and the list is empty.
    for (const auto &[name, form] : m_definitions.at(cmid))
        if (!activeOnly || name == method)
            definitions.push_back(form);
    // The context id is derived from the module: module 9901 gives 95000 + 9901 = 104901.
    return Json{{"areas", Json::array({Json{{"cmid", cmid},
                                             {"contextid", 95000 + cmid},
                                             {"component", "mod_assign"},
                                             {"areaname", "submissions"},
                                             {"activemethod", method},
                                             {"definitions", std::move(definitions)}}})},
                {"warnings", Json::array()}};
}

void MoodleGrading::setFlags(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    merge(studentOf(assignmentId).flags, members);
}

void MoodleGrading::setSubmission(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    // A changed "attemptnumber" also changes which attempt saveGrade() accepts.
    merge(studentOf(assignmentId).submission, members);
}

void MoodleGrading::setGrade(std::int64_t assignmentId, const Json &members)
{
    const std::lock_guard lock(m_mutex);
    // On a student without a grade this creates one from the given members. It then needs "id",
    // "timecreated" and "grade", because saveGrade() reads back the first two and
    // submissionStatus() the third.
    merge(studentOf(assignmentId).grade, members);
}

void MoodleGrading::setFeedbackPlugins(std::int64_t assignmentId, Json plugins)
{
    const std::lock_guard lock(m_mutex);
    // Replaces the plugin list submissionStatus() reports for all students of the assignment, so
    // saved comments no longer show there. Passing null brings back the list built from the stored
    // feedback.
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
    // Stays in force until called with false, not just for one save.
    m_refuseSaves = refuse;
}

// The save takes effect, but the client loses the connection halfway through the answer. The
// spaces put the whole word "null" in the first half, so the cut shows in the missing length and
// not as broken JSON. The plan lives in the fake, so m_mutex is not needed.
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
    // Null stands for an unknown assignment, one without students and an ungraded student alike.
    // The result is a copy, so later saves don't change it.
    return a && !a->students.empty() ? a->students.begin()->second.grade : Json();
}

Json MoodleGrading::gradeOf(std::int64_t assignmentId, std::int64_t userId) const
{
    const std::lock_guard lock(m_mutex);
    const Assignment *a = find(assignmentId);
    // For an unknown assignment this is an empty iterator that is never compared, as the check of
    // "a" below comes first.
    const auto student = a ? a->students.find(userId) : decltype(a->students.end())();
    return a && student != a->students.end() ? student->second.grade : Json();
}

int MoodleGrading::savesStored() const
{
    const std::lock_guard lock(m_mutex);
    // Counts saves that changed a grade: one whose answer was lost is included, a refused one is
    // not.
    return m_saves;
}

Json MoodleGrading::assignments(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    Json courses = Json::array();
    // Compares the first requested course as text. Another course, or none, gets an empty list and
    // no error, and further "courseids" entries are not looked at.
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
    const Assignment *a = findByModule(cmid);
    if (!a)
        throw missingRecord();
    return Json{{"cm", a->module}, {"warnings", Json::array()}};
}

Json MoodleGrading::userFlags(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t id = requireInteger(call, "assignmentids[0]");
    const Assignment *a = find(id);
    if (!a)
        return explainedEmpty(id, "No access rights in module context");
    Json flags = Json::array();
    // Every student has flags from the seeding on, so ungraded ones are listed too.
    for (const auto &[userId, student] : a->students)
        flags.push_back(student.flags);
    return Json{{"assignments", Json::array({Json{{"assignmentid", id}, {"userflags", std::move(flags)}}})},
                {"warnings", Json::array()}};
}

Json MoodleGrading::scaleValues(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    // Checked before the parameter is read, so a forbidden call gets the permission error whatever
    // scale it asks for.
    if (m_scaleForbidden)
        throw MoodleFake::Exception{"required_capability_exception", "nopermissions",
                                    "Sorry, but you do not currently have permissions to do that (View competency frameworks)."};
    const std::int64_t scale = requireInteger(call, "scaleid");
    if (scale == kOtherScale)
        return Json::array({Json{{"id", 1}, {"name", "Слабо"}}, Json{{"id", 2}, {"name", "Средне"}},
                            Json{{"id", 3}, {"name", "Сильно"}}});
    if (scale != kScale)
        throw missingRecord();
    // The ids count from 1 and are what a grade on this scale refers to: "2.00000" means the item
    // with id 2.
    return Json::array({Json{{"id", 1}, {"name", "Неудовлетворительно"}},
                        Json{{"id", 2}, {"name", "Удовлетворительно"}},
                        Json{{"id", 3}, {"name", "Отлично"}}});
}

Json MoodleGrading::submissionStatus(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const Assignment *a = find(requireInteger(call, "assignid"));
    if (!a)
        throw missingRecord();
    // "userid" has to be sent in practice: without it 0 is looked up, and the answer is a missing
    // record unless a student has that id. The caller's own id is not used instead.
    const auto found = a->students.find(requireInteger(call, "userid", 0));
    if (found == a->students.end())
        throw missingRecord();
    const Student &s = found->second;
    Json reply{{"lastattempt", Json{{"submission", s.submission}, {"graded", !s.grade.is_null()}}}};
    // "feedback" appears once a grade exists; before that the member is absent, not null.
    if (!s.grade.is_null()) {
        Json plugins = a->plugins;
        // Without a list set by setFeedbackPlugins(), one comments plugin is built around the
        // stored feedback.
        if (plugins.is_null())
            plugins = Json::array({Json{{"type", "comments"},
                                        {"name", "Отзыв в виде комментария"},
                                        {"fileareas", Json::array()},
                                        {"editorfields", Json::array({s.feedback})}}});
        // The display text is the stored number as it stands, on a scale too: "2.00000", not the
        // item's name.
        reply["feedback"] = Json{{"grade", s.grade}, {"gradefordisplay", s.grade["grade"]}, {"plugins", std::move(plugins)}};
    }
    reply["warnings"] = Json::array();
    return reply;
}

Json MoodleGrading::grades(const MoodleFake::Call &call) const
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t id = requireInteger(call, "assignmentids[0]");
    const Assignment *a = find(id);
    Json rows = Json::array();
    if (a)
        for (const auto &[userId, student] : a->students)
            if (!student.grade.is_null())
                rows.push_back(student.grade);
    // An unknown assignment and one nobody is graded in get the same answer.
    if (rows.empty())
        return explainedEmpty(id, "No grades found");
    return Json{{"assignments", Json::array({Json{{"assignmentid", id}, {"grades", std::move(rows)}}})},
                {"warnings", Json::array()}};
}

// Every check comes before the first change, so a refused save leaves the grade, the feedback, the
// clock and the counter as they were. The lock is held throughout, so a read sees the state before
// or after a save, never half of it.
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
    const auto found = a.students.find(userId);
    // The attempt has to be the submission's current one. The seeded scale assignment is on
    // attempt 1, so a save for attempt 0 is refused.
    if (found == a.students.end() || attempt != found->second.submission["attemptnumber"].get<std::int64_t>())
        throw MoodleFake::invalidParameter();
    Student &s = found->second;
    const std::string gradeText = call.fields.get("grade").value_or("");
    char *end = nullptr;
    const double grade = std::strtod(gradeText.c_str(), &end);
    // The number must be the whole text: "8.5" passes, while "8.5x" leaves "end" on the x. Empty
    // text needs its own test, since strtod() reads nothing from it and "end" already points at
    // the terminator.
    if (gradeText.empty() || *end != '\0')
        throw MoodleFake::invalidParameter();
    char stored[64];
    // The grade is kept as text with five decimals, as Moodle reports it: "8.5" becomes "8.50000".
    std::snprintf(stored, sizeof stored, "%.5f", grade);
    // Read before the clock moves. A first save at time T is created at T and modified at T + 60;
    // a second keeps T and is modified at T + 120, if no other save comes between.
    const std::int64_t created = s.grade.is_null() ? m_clock : s.grade["timecreated"].get<std::int64_t>();
    // Each save gets a later time than the one before, even when two fall within the same real
    // second.
    m_clock += 60;
    // A regrade keeps its id. In the fixed course a new id follows from the assignment, so an
    // assignment 8803 would get 7200 + 3 = 7203 in whatever order grades are saved. On the
    // teacher's courses ids are drawn in order of saving.
    std::int64_t gradeId = 0;
    if (!s.grade.is_null())
        gradeId = s.grade["id"].get<std::int64_t>();
    else if (m_teacher.empty())
        gradeId = 7200 + it->first % 100;
    else
        gradeId = m_nextGrade++;
    // Replaces the grade whole, so members a test added with setGrade() are gone after a save. The
    // id and creation time to keep were read above.
    s.grade = Json{{"id", gradeId},
                   {"assignment", it->first},
                   {"userid", userId},
                   {"attemptnumber", attempt},
                   {"timecreated", created},
                   {"timemodified", m_clock},
                   {"grader", user.id},
                   {"grade", stored}};
    // A save without comment text clears the earlier comment, and a missing format counts as 1.
    s.feedback = Json{{"name", "comments"},
                      {"description", "Отзыв в виде комментария"},
                      {"text", call.fields.get("plugindata[assignfeedbackcomments_editor][text]").value_or("")},
                      {"format", std::atoi(call.fields.get("plugindata[assignfeedbackcomments_editor][format]").value_or("1").c_str())}};
    // The list update below runs with m_mutex still held, so it must not call back into this
    // class. It also needs the fake's teaching() part to be in place by then.
    ++m_saves;
    // The teacher's submission list shows the work graded (a marking workflow keeps its state).
    if (!m_teacher.empty() && a.record.value("markingworkflow", 0) == 0)
        m_moodle.teaching().setSubmission(it->first, s.submission["id"].get<std::int64_t>(), {{"gradingstatus", "graded"}});
    // Sent as "null": a successful save returns no data, so a client learns the new grade by
    // reading it again.
    return nullptr;
}

} // namespace kelmor::sandbox
