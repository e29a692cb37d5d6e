#pragma once

// The Moodle website sign-in, for universities whose Moodle takes no password from the
// application: an attempt opens the site's mobile launch page with a one-time passport, and
// the site sends the browser back to the application's own scheme with a web-service token
// that the attempt checks before handing it out. The browser itself is a native component
// behind the "ru.kelmor.mobile/moodle_auth" channel; the desktop hosts register none.

#include "core/time/scheduler.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_moodle_sso_callback.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace kelmor::engine {
class Messenger;
}

namespace kelmor::teacher {

inline constexpr char kMoodleAuthChannel[] = "ru.kelmor.mobile/moodle_auth";

// One press of the sign-in button: its passport is valid for ten minutes by the scheduler's
// clock and for one accepted callback.
class TeacherMoodleSsoAttempt {
public:
    static constexpr qint64 kLifetimeSeconds = 600;
    static constexpr qsizetype kMaxCallbackLength = kMoodleSsoMaxCallbackLength;
    static QString defaultScheme() { return QStringLiteral("ru.kelmor.mobile.moodle"); }

    // A fresh attempt on the Moodle site at `moodleBase`; refuses a scheme that is not a
    // custom lower-case one.
    static TeacherResult<TeacherMoodleSsoAttempt> create(QUrl moodleBase, std::shared_ptr<Scheduler> scheduler,
                                                         QString scheme = defaultScheme());

    const QString &scheme() const { return m_scheme; }
    // The site's launch page: service, passport, urlscheme and oauthsso, in that order.
    TeacherResult<QUrl> launchUri();
    // The web-service token of a callback that passes every check; a refused callback
    // leaves the attempt active.
    TeacherResult<QString> acceptCallback(const QString &url);
    void dispose() { m_passport.reset(); }

private:
    TeacherMoodleSsoAttempt(QUrl moodleBase, std::shared_ptr<Scheduler> scheduler, QString scheme, QString passport);
    TeacherResult<QString> activePassport();
    // The site address the digest covers: scheme, host and port, no trailing slash.
    QString siteAddress() const;

    QUrl m_base;
    std::shared_ptr<Scheduler> m_scheduler;
    QString m_scheme;
    DateTime m_issuedAt;
    std::optional<QString> m_passport;
};

// Why the browser gave no callback.
struct TeacherMoodleBrowserError {
    enum class Kind {
        platform,        // the native side's error: "CANCELLED", "NO_BROWSER", …
        noHandler,       // no native browser on this host
        notImplemented,  // the handler does not know the method
        timeout,         // no callback within 600 s
        missingCallback, // the browser answered nothing
    };
    Kind kind = Kind::noHandler;
    QString code;
    QString message;

    bool operator==(const TeacherMoodleBrowserError &other) const = default;
};

// The client of the native browser component.
class TeacherMoodleBrowser {
public:
    static constexpr qint64 kOpenLimitSeconds = 600;

    TeacherMoodleBrowser(engine::Messenger *messenger, std::shared_ptr<Scheduler> scheduler);

    // The full callback URL once the browser reached the scheme.
    QCoro::Task<Result<QString, TeacherMoodleBrowserError>> open(QUrl url, QString scheme) const;
    // Closes the browser if one is open; never fails.
    QCoro::Task<> cancel() const;

private:
    QPointer<engine::Messenger> m_messenger;
    std::shared_ptr<Scheduler> m_scheduler;
};

} // namespace kelmor::teacher
