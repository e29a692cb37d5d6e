/*
 * Drives one login form: it checks the input, runs the sign-in as a coroutine and turns a failure
 * text into a titled error box. A submit starts the coroutine and keeps it as a shared task, which
 * settled() can wait for. The view's properties share one change signal, so each step sets its
 * fields first and emits afterwards. After the sign-in answers, nothing is touched unless the
 * controller still exists and its screen is still mounted.
 */
#include "features/auth/login_controller.h"

#include "core/auth/auth_manager_notifier.h"

#include <QPointer>

namespace kelmor {

namespace {

QString text(const char16_t *value)
{
    return QString::fromUtf16(value);
}

} // namespace

LoginController::LoginController(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

LoginController::~LoginController() = default;

// The two exact texts are compared before the word search, so they get their box whatever words
// they contain. Only the storage case passes the original text on to the user.
LoginController::ErrorBox LoginController::errorFor(const QString &stateError)
{
    if (stateError == text(auth_texts::secureStorageUnavailable))
        return {text(login_texts::storageTitle), stateError};
    // The sign-in's own text for a failure it cannot name (a server error, an answer it
    // cannot read) is no reason to doubt the password.
    if (stateError == text(auth_texts::connectionFailed))
        return {text(login_texts::connectionTitle), text(login_texts::connectionMessage)};
    static const QStringList connectionWords{
        QStringLiteral("подключиться"), QStringLiteral("не ответил"), QStringLiteral("VPN"),
        QStringLiteral("соединения"),   QStringLiteral("SSL"),        QStringLiteral("маршрут"),
    };
    // The search is for case-sensitive substrings: a text with "VPN" gives the connection box,
    // while one with only "vpn" falls through to the credentials box.
    for (const QString &word : connectionWords)
        if (stateError.contains(word, Qt::CaseSensitive))
            return {text(login_texts::connectionTitle), text(login_texts::connectionMessage)};
    return {text(login_texts::credentialsTitle), text(login_texts::credentialsMessage)};
}

bool LoginController::mounted() const
{
    // Without an isMounted callback the screen counts as mounted.
    return !m_deps.isMounted || m_deps.isMounted();
}

void LoginController::setRemember(bool on)
{
    if (m_remember == on)
        return;
    m_remember = on;
    Q_EMIT changed();
}

void LoginController::toggleRemember()
{
    setRemember(!m_remember);
}

void LoginController::toggleObscured()
{
    m_obscured = !m_obscured;
    Q_EMIT changed();
}

void LoginController::clearError()
{
    if (!m_error)
        return;
    m_error.reset();
    Q_EMIT changed();
}

void LoginController::showError(ErrorBox box)
{
    if (!mounted())
        return;
    m_error = std::move(box);
    Q_EMIT changed();
}

void LoginController::openTeacherWorkspace()
{
    if (!m_loading && m_deps.openTeacherWorkspace)
        m_deps.openTeacherWorkspace();
}

void LoginController::submit(const QString &login, const QString &password)
{
    if (m_loading)
        return;
    m_attempt = async::SharedTask<void>::start(signIn(login, password));
}

QCoro::Task<> LoginController::settled() const
{
    // The copy keeps the awaited task in this coroutine's frame, so a later submit() that replaces
    // m_attempt does not disturb the wait.
    const std::optional<async::SharedTask<void>> attempt = m_attempt;
    if (attempt)
        co_await *attempt;
}

// The texts are taken by value because the coroutine outlives the submit() call that passed them.
QCoro::Task<> LoginController::signIn(QString login, QString password)
{
    const QString trimmed = login.trimmed();
    // Only the login is trimmed for this check: a login of spaces counts as empty, a password of
    // spaces does not.
    if (trimmed.isEmpty() || password.isEmpty()) {
        showError({text(login_texts::inputTitle), text(login_texts::inputMessage)});
        co_return;
    }
    m_loading = true;
    m_statusText = text(login_texts::connecting);
    m_error.reset();
    Q_EMIT changed();

    QPointer<LoginController> self(this);
    // The local pointer keeps the notifier alive across the wait, even if the controller and its
    // m_deps go meanwhile.
    const std::shared_ptr<AuthManagerNotifier> auth = m_deps.auth;
    QCoro::Task<bool> signingIn = auth->login(trimmed, password, m_remember);
    const bool signedIn = co_await std::move(signingIn);
    // self has to be tested first, since mounted() reads a member.
    if (!self || !mounted())
        co_return;

    if (signedIn) {
        // Stays busy while the screen goes.
        m_statusText = text(login_texts::loadingProfile);
        Q_EMIT changed();
        if (m_deps.onSuccess)
            m_deps.onSuccess();
        co_return;
    }
    m_loading = false;
    m_statusText.clear();
    QString error = auth->state().errorText();
    if (error.isEmpty())
        error = text(login_texts::fallbackError);
    showError(errorFor(error));
    Q_EMIT changed();
}

} // namespace kelmor
