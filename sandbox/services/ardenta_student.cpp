// The university API's card of the signed-in student: the card itself, the e-mail
// addresses and the photo, answered from fixtures/ardenta/ (the second student's from
// fixtures/ardenta/students/, without a photo).

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"

#include <filesystem>
#include <string>

namespace kelmor::sandbox {

namespace {

// GET `pattern`, whose first group is a student id: a valid bearer token of that student,
// then the fixture `file` as `contentType`.
void ownStudentFile(FakeService &service, const std::shared_ptr<ArdentaFake> &fake, const std::string &pattern,
                    std::string file, std::string contentType)
{
    service.route("GET", pattern, [fake, file, contentType](const httplib::Request &req, httplib::Response &res) {
        const auto account = fake->authorize(req, &res);
        if (!account)
            return;
        if (!isOwnStudent(*account, req.matches[1].str())) {
            replyMessage(res, 403, "Нет доступа к данным этого студента");
            return;
        }
        const std::filesystem::path fixture = studentFixture(req.matches[1].str(), file);
        if (!std::filesystem::exists(fixturePath(fixture))) {
            replyMessage(res, 404, "Файл не найден");
            return;
        }
        res.status = 200;
        res.set_content(readFixture(fixture), contentType);
    });
}

} // namespace

void installStudentCardRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake)
{
    const std::string json = "application/json; charset=utf-8";
    ownStudentFile(service, fake, R"(/api/Student/GetInfo/(\d+))", "student_info.json", json);
    ownStudentFile(service, fake, R"(/api/Email/(\d+))", "emails.json", json);
    ownStudentFile(service, fake, R"(/api/Files/GetStudentPhoto/(\d+))", "student_photo.jpg", "image/jpeg");
}

} // namespace kelmor::sandbox
