#pragma once

// The Moodle client against the fake Moodle site over loopback: the university API fake
// for the student's sign-in, the Moodle fake, an activated session of the demo student,
// a metadata store in a temporary application directory and real preferences.

#include "support/demo_student.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/network/ardenta_api_client.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "sandbox/fake_service.h"
#include "sandbox/services/ardenta_fake.h"
#include "sandbox/services/moodle_fake.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"
#include "support/student_clients.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelmor::testing {

// The web-service functions the tests steer most.
inline const QString kSiteInfo = QStringLiteral("core_webservice_get_site_info");
inline const std::string kConversations = "core_message_get_conversations";
inline const std::string kMessages = "core_message_get_conversation_messages";

// What a site behind an overloaded proxy answers.
inline sandbox::MoodleFake::Reply serverError()
{
    return sandbox::MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"};
}

class MoodleFixture : public ::testing::Test {
public:
    static constexpr qint64 kStudent = kelmor::testing::kStudent;
    static constexpr qint64 kMoodleUser = 5120;
    static inline const QString &kLogin = kelmor::testing::kLogin;
    static inline const QString &kPassword = kelmor::testing::kPassword;

protected:
    void SetUp() override;
    void TearDown() override;

    // Signs the student in to the university API (which saves the login the token
    // request uses), with or without remember-me.
    void signIn(bool remember = true);
    // A new client on the fixture's store (or none) and university client.
    std::shared_ptr<ElearningApiClient> makeClient(bool withStore = true);
    // The fixture's transport, secure store, clock and addresses.
    StudentClientWiring wiring() const;
    // The fixture's client, made on first use.
    ElearningApiClient &client();

    // One call through the client's transport, run to its end.
    MoodleResult<Json> call(const QString &function, MoodleParams params = {}, MoodleCallOptions options = {});
    // The calls of `function` the site received.
    std::size_t calls(const std::string &function) const { return moodle->callCount(function); }
    // The form fields of the last call of `function`, after the transport's own.
    std::vector<std::pair<std::string, std::string>> sent(const std::string &function) const;

    // "<app data>/moodle_metadata_v1/<owner>/<key>.json".
    QString metadataPath(const QString &key, qint64 owner = kStudent) const;
    QString metadataDirectory(qint64 owner = kStudent) const;
    // The data of a stored value, or nothing.
    std::optional<Json> storedData(const QString &key);

    TempAppDir dir;
    sandbox::FakeService ardentaService{"ardenta", "127.0.0.2"};
    sandbox::FakeService moodleService{"moodle", "127.0.0.4"};
    std::shared_ptr<sandbox::ArdentaFake> ardenta;
    std::shared_ptr<sandbox::MoodleFake> moodle;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<InMemorySecureStore> secureStore = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<SessionScope> scope = std::make_shared<SessionScope>();
    std::shared_ptr<MoodleMetadataStore> store;
    std::shared_ptr<HttpClient> http;
    ServiceEndpoints endpoints;
    std::shared_ptr<ArdentaApiClient> university;

private:
    std::shared_ptr<ElearningApiClient> m_client;
};

} // namespace kelmor::testing
