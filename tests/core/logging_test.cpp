#include "core/config/preferences.h"
#include "core/desktop/autostart_controller.h"
#include "core/logging/log.h"
#include "core/logging/sensitive_data_redactor.h"
#include "core/sync/sync_manager.h"
#include "features/settings/settings_notifier.h"
#include "features/settings/settings_repository.h"

#include "support/printers.h"
#include "support/temp_app_dir.h"
#include "support/token_forms.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define KELMOR_DUP _dup
#define KELMOR_DUP2 _dup2
#define KELMOR_CLOSE _close
#else
#include <unistd.h>
#define KELMOR_DUP dup
#define KELMOR_DUP2 dup2
#define KELMOR_CLOSE close
#endif

namespace kelmor {
namespace {

// Everything written to the process's stderr (file descriptor 2) while `body` runs.
QByteArray captureStderr(const std::function<void()> &body)
{
    QTemporaryFile sink;
    EXPECT_TRUE(sink.open());
    std::fflush(stderr);
    const int saved = KELMOR_DUP(2);
    KELMOR_DUP2(static_cast<int>(sink.handle()), 2);
    body();
    std::fflush(stderr);
    KELMOR_DUP2(saved, 2);
    KELMOR_CLOSE(saved);
    QFile written(sink.fileName());
    EXPECT_TRUE(written.open(QIODevice::ReadOnly));
    return written.readAll();
}

// Installs the application's printer with KELMOR_LOG as given and puts the previous
// message handler and variable back afterwards.
class SecureLoggingScope {
public:
    explicit SecureLoggingScope(const std::optional<QByteArray> &kelmorLog)
        : m_hadLog(qEnvironmentVariableIsSet("KELMOR_LOG"))
        , m_oldLog(qgetenv("KELMOR_LOG"))
    {
        if (kelmorLog)
            qputenv("KELMOR_LOG", *kelmorLog);
        else
            qunsetenv("KELMOR_LOG");
        m_previous = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(m_previous);
        configureSecureDebugLogging();
    }
    ~SecureLoggingScope()
    {
        qInstallMessageHandler(m_previous);
        if (m_hadLog)
            qputenv("KELMOR_LOG", m_oldLog);
        else
            qunsetenv("KELMOR_LOG");
    }

private:
    bool m_hadLog;
    QByteArray m_oldLog;
    QtMessageHandler m_previous = nullptr;
};

void logEveryKind()
{
    qDebug("plain debug password=hunter2");
    qInfo("plain info");
    qWarning("plain warning Bearer abc.def");
    qCritical("plain critical");
    qCDebug(lcNetwork).noquote() << "GET /file.pdf?token=abc123";
    qCWarning(lcNetwork).noquote() << "Authorization: Bearer abc.def";
    qCInfo(lcStorage).noquote() << "opened store";
    qCDebug(lcAuth).noquote() << "activated";
}

TEST(SecureDebugLoggingTest, PrintsNothingWithoutKelmorLog)
{
    for (const std::optional<QByteArray> &setting : {std::optional<QByteArray>(), std::optional<QByteArray>("")}) {
        SCOPED_TRACE(setting ? "empty KELMOR_LOG" : "no KELMOR_LOG");
        SecureLoggingScope scope(setting);
        EXPECT_EQ(captureStderr(logEveryKind), QByteArray());
    }
}

TEST(SecureDebugLoggingTest, ShowsOnlyNamedComponentsAndMasksSecrets)
{
    struct Case {
        QByteArray kelmorLog;
        QByteArray developerOutput; // a release build prints nothing whatever KELMOR_LOG says
    };
    const std::vector<Case> cases = {
        {"Storage", "[Storage] opened store\n"},
        {"Network, Auth",
         "[Network] GET /file.pdf?token=***\n"
         "[Network] Authorization: ***\n"
         "[Auth] activated\n"},
        {"Nothing", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kelmorLog.toStdString());
        SecureLoggingScope scope(c.kelmorLog);
#ifdef KELMOR_DEV_BUILD
        EXPECT_EQ(captureStderr(logEveryKind), c.developerOutput);
#else
        EXPECT_EQ(captureStderr(logEveryKind), QByteArray());
#endif
    }
#ifdef KELMOR_DEV_BUILD
    // "*" shows every line, masked.
    SecureLoggingScope all("*");
    const QByteArray everything = captureStderr(logEveryKind);
    EXPECT_TRUE(everything.contains("[default] plain debug password=***\n"));
    EXPECT_TRUE(everything.contains("[default] plain warning Bearer ***\n"));
    EXPECT_FALSE(everything.contains("hunter2"));
    EXPECT_FALSE(everything.contains("abc"));
#endif
}

// A sync section's report names the section beside the component.
TEST(SecureDebugLoggingTest, ASectionsReportShowsItsNameBesideTheComponent)
{
    SecureLoggingScope scope(QByteArray("SyncManager"));
    const QByteArray printed = captureStderr([]() {
        kelmor::SyncContext::reportError(QStringLiteral("Grades"), kelmor::AppError::network(QStringLiteral("offline")));
        qCDebug(lcSync).noquote() << "[not a name] stays as written";
    });
#ifdef KELMOR_DEV_BUILD
    EXPECT_EQ(printed, QByteArray("[SyncManager Grades] AppError.network(message: offline)\n"
                                  "[SyncManager] [not a name] stays as written\n"));
#else
    EXPECT_EQ(printed, QByteArray());
#endif
}

TEST(SecureDebugLoggingTest, RedactSecretsMasksCredentialsAndKeepsTheRest)
{
    const std::vector<std::pair<QString, QString>> cases = {
        // Authentication headers and schemes.
        {QStringLiteral("Authorization: Bearer eyJhbGciOi.eyJzdWIi.sig-_~+/="), QStringLiteral("Authorization: ***")},
        {QStringLiteral("authorization:Basic dXNlcjpwYXNz"), QStringLiteral("authorization:***")},
        {QStringLiteral("retry with bearer eyJ.abc.def after refresh"), QStringLiteral("retry with bearer *** after refresh")},
        {QStringLiteral("Cookie: MoodleSession=abc; other=1"), QStringLiteral("Cookie: ***")},
        {QStringLiteral("Set-Cookie: sid=abc; HttpOnly"), QStringLiteral("Set-Cookie: ***")},
        // Query and form parameters.
        {QStringLiteral("GET /webservice/rest/server.php?wstoken=0123abcd&wsfunction=core_webservice_get_site_info"),
         QStringLiteral("GET /webservice/rest/server.php?wstoken=***&wsfunction=core_webservice_get_site_info")},
        {QStringLiteral("GET /file.pdf?token=abc123&forcedownload=1"), QStringLiteral("GET /file.pdf?token=***&forcedownload=1")},
        {QStringLiteral("username=ivanov&password=p%40ss&service=moodle_mobile_app"),
         QStringLiteral("username=ivanov&password=***&service=moodle_mobile_app")},
        {QStringLiteral("redirect?code=4/0AX4XfWh&state=xyz"), QStringLiteral("redirect?code=***&state=xyz")},
        {QStringLiteral("pwd=секрет1"), QStringLiteral("pwd=***")},
        // JSON fields, quoted values with spaces and escapes.
        {QStringLiteral(R"({"username":"ivanov","password":"my secret pass","access_token":"abc.def"})"),
         QStringLiteral(R"({"username":"ivanov","password":"***","access_token":"***"})")},
        {QStringLiteral(R"({"refreshToken": "r-1", "expiresIn": 3600})"),
         QStringLiteral(R"({"refreshToken": "***", "expiresIn": 3600})")},
        {QStringLiteral(R"({"password":"a\"b c","login":"x"})"), QStringLiteral(R"({"password":"***","login":"x"})")},
        {QStringLiteral("client_secret='s e c'"), QStringLiteral("client_secret='***'")},
        {QStringLiteral(R"({"privatetoken": 12345})"), QStringLiteral(R"({"privatetoken": ***})")},
        {QStringLiteral(R"({\"token\":\"abc\",\"id\":1})"), QStringLiteral(R"({\"token\":\"***\",\"id\":1})")},
        {QStringLiteral(R"({"Authorization": "abc", "Accept": "json"})"),
         QStringLiteral(R"({"Authorization": "***", "Accept": "json"})")},
        // Encoded, nested and disguised names; the token in a file's path.
        {QStringLiteral("next=https%3A%2F%2Fh%2Fx%3Fa%3D1%26wstoken%3Dabc%26b%3D2"),
         QStringLiteral("next=https%3A%2F%2Fh%2Fx%3Fa%3D1%26wstoken%3D***%26b%3D2")},
        {QStringLiteral("next=https%3A%2F%2Fh%2Fx%3Fwstoken%3Dabc"), QStringLiteral("next=https%3A%2F%2Fh%2Fx%3Fwstoken%3D***")},
        {QStringLiteral("GET /x?to+ken=abc&token[]=def&id=2"), QStringLiteral("GET /x?to+ken=***&token[]=***&id=2")},
        {QStringLiteral("https://h/tokenpluginfile.php/abc/45/f.pdf"), QStringLiteral("https://h/tokenpluginfile.php/***/45/f.pdf")},
        // Harmless lines stay as they are.
        {QStringLiteral("GET /api/Student/GetProfiles -> 200"), QStringLiteral("GET /api/Student/GetProfiles -> 200")},
        {QStringLiteral("statusCode=401 errorcode: invalidtoken"), QStringLiteral("statusCode=401 errorcode: invalidtoken")},
        {QStringLiteral(R"({"token_type":"Bearer","expires_in":3600})"),
         QStringLiteral(R"({"token_type":"Bearer","expires_in":3600})")},
        {QStringLiteral("Fetched 12 lessons for week 2026-09-01"), QStringLiteral("Fetched 12 lessons for week 2026-09-01")},
        {QStringLiteral("Сервер временно недоступен."), QStringLiteral("Сервер временно недоступен.")},
        {QString(), QString()},
    };
    for (const auto &[input, expected] : cases) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(redactSecrets(input), expected);
    }
}

// No form a credential travels in survives the redaction; lines without one pass as
// they are. The same forms drive the tests of the stored text's cleaning.
TEST(SecureDebugLoggingTest, NoTokenFormSurvivesRedaction)
{
    for (const kelmor::testing::TokenForm &form : kelmor::testing::tokenForms()) {
        const QString text = form.text();
        SCOPED_TRACE(text.toStdString());
        const QString redacted = redactSecrets(text);
        EXPECT_FALSE(redacted.contains(kelmor::testing::kTokenFormSecret)) << redacted.toStdString();
        EXPECT_TRUE(redacted.contains(QStringLiteral("***"))) << redacted.toStdString();
    }
    for (const QString &text : kelmor::testing::textsWithoutSecrets())
        EXPECT_EQ(redactSecrets(text), text);
}

// A component's lines carry its name once: the handler puts it in front.
TEST(SecureDebugLoggingTest, EachLineNamesItsComponentOnce)
{
#ifndef KELMOR_DEV_BUILD
    GTEST_SKIP() << "a release build prints nothing";
#else
    kelmor::testing::TempAppDir dir;
    const QString prefsPath = dir.filePath(QStringLiteral("prefs.json"));
    struct Case {
        const char *component;
        std::function<void()> logs;
    };
    const Case cases[] = {
        {"Config",
         [&]() {
             ASSERT_TRUE(dir.writeFile(QStringLiteral("prefs.json"), "{not json"));
             (void)Preferences::open(prefsPath); // moved aside, with a warning
         }},
        {"Settings",
         [&]() {
             auto prefs = Preferences::open(prefsPath).value();
             SettingsNotifier settings(std::make_shared<SettingsRepository>(prefs),
                                       std::make_shared<NoAutostartController>());
             settings.change(QStringLiteral("noSuchSetting"), true);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.component);
        SecureLoggingScope scope(QByteArray(c.component));
        const QByteArray out = captureStderr(c.logs);
        const QByteArray name = QByteArray("[") + c.component + "]";
        EXPECT_TRUE(out.startsWith(QByteArray(name + ' '))) << out.toStdString();
        EXPECT_EQ(out.count(name), out.count('\n')) << out.toStdString();
    }
#endif
}

} // namespace
} // namespace kelmor
