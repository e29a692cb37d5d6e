#pragma once

// What the live teacher repository's tests share: the fake university API and the fake
// Moodle site on loopback, a repository pointed at them, and the demo teacher signed in.

#include "core/config/service_endpoints.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "sandbox/services/moodle_quiz_fake.h"
#include "sandbox/services/moodle_teaching.h"
#include "support/demo_teacher.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "teacher_app/data/teacher_live_repository.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace kelmor::teacher::test {

using kelmor::testing::runTask;

class LiveTeacherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ardenta = sandbox::ArdentaFake::install(ardentaService);
        moodle = sandbox::MoodleFake::install(moodleService);
        sandbox::MoodleQuizFake::install(*moodle); // as the run command's site
        ASSERT_TRUE(ardentaService.start());
        ASSERT_TRUE(moodleService.start());
    }

    void TearDown() override
    {
        moodleService.stop();
        ardentaService.stop();
    }

    LiveTeacherRepository::Dependencies dependencies() const
    {
        ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
        endpoints.ardenta = QUrl(QString::fromStdString(ardentaService.baseUrl()));
        endpoints.moodle = QUrl(QString::fromStdString(moodleService.baseUrl()));
        return {scheduler, endpoints};
    }

    std::unique_ptr<LiveTeacherRepository> repository() const
    {
        return std::make_unique<LiveTeacherRepository>(dependencies());
    }

    // The demo teacher signed in, Moodle connected with the same password.
    std::unique_ptr<LiveTeacherRepository> signedIn() const
    {
        auto repo = repository();
        const auto profiles = runTask(repo->login(testing::kTeacherLogin, testing::kTeacherPassword));
        EXPECT_TRUE(profiles.isOk()) << (profiles.isOk() ? "" : profiles.error().toString().toStdString());
        EXPECT_TRUE(repo->moodleConnected());
        return repo;
    }

    // The requests the university fake received for `path`.
    std::size_t ardentaRequestsTo(const std::string &path) const
    {
        std::size_t count = 0;
        for (const auto &request : ardentaService.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    static std::string describe(const TeacherFailure &failure) { return failure.toString().toStdString(); }

    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
    sandbox::FakeService ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService moodleService{"moodle", "127.0.0.3"};
    std::shared_ptr<sandbox::ArdentaFake> ardenta;
    std::shared_ptr<sandbox::MoodleFake> moodle;
};

// The failure's kind and message when it is an ApiFailure.
inline ::testing::AssertionResult isApiFailure(const TeacherFailure &failure, ApiFailureKind kind, const QString &message)
{
    if (!failure.isApiFailure())
        return ::testing::AssertionFailure() << "not an ApiFailure: " << failure.toString().toStdString();
    if (failure.apiFailure().kind() != kind || failure.apiFailure().message() != message)
        return ::testing::AssertionFailure() << "got " << failure.toString().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace kelmor::teacher::test
