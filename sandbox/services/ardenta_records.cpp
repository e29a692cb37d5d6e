// The university API's academic records of the signed-in student: semesters, grades,
// exams and the study plan, answered from fixtures/ardenta/.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;

// The student ids of the account's profiles.
std::set<std::string> studentIdsOf(const ArdentaFake::Account &account)
{
    std::set<std::string> ids;
    const Json profiles = Json::parse(account.profilesJson, nullptr, false);
    if (!profiles.is_array())
        return ids;
    for (const Json &profile : profiles) {
        if (profile.is_object() && profile.contains("StudentId") && profile["StudentId"].is_number_integer())
            ids.insert(std::to_string(profile["StudentId"].get<long long>()));
    }
    return ids;
}

// A route whose first path group is a student id: the bearer token must be valid and
// belong to that student; then `answer` gets the remaining groups.
template <typename Answer>
void studentRoute(FakeService &service, const std::shared_ptr<ArdentaFake> &fake, const std::string &pattern,
                  Answer answer)
{
    service.route("GET", pattern, [fake, answer](const httplib::Request &req, httplib::Response &res) {
        const auto account = fake->authorize(req, &res);
        if (!account)
            return;
        if (studentIdsOf(*account).count(req.matches[1].str()) == 0) {
            replyJson(res, 403, Json{{"Message", "Нет доступа к данным этого студента"}}.dump());
            return;
        }
        replyJson(res, 200, answer(req));
    });
}

// The fixture of one semester, or an empty list for a semester it has none for.
std::string semesterFixture(const std::string &prefix, const std::string &semester)
{
    const std::filesystem::path name = "ardenta/" + prefix + semester + ".json";
    return std::filesystem::exists(fixturePath(name)) ? readFixture(name) : std::string("[]");
}

} // namespace

void installAcademicRecordRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake)
{
    studentRoute(service, fake, R"(/api/CourseSemestrs/(\d+))",
                 [](const httplib::Request &) { return readFixture("ardenta/course_semesters.json"); });
    studentRoute(service, fake, R"(/api/ProgressSemestr/GetProgressSemestrWithAtt/(\d+)/(\d+))",
                 [](const httplib::Request &req) {
                     return semesterFixture("progress_semester_", req.matches[2].str());
                 });
    studentRoute(service, fake, R"(/api/Exams/(\d+)/(\d+))",
                 [](const httplib::Request &req) { return semesterFixture("exams_semester_", req.matches[2].str()); });
    studentRoute(service, fake, R"(/api/BasicStudyPlan/(\d+))",
                 [](const httplib::Request &) { return readFixture("ardenta/study_plan.json"); });
}

} // namespace kelmor::sandbox
