/*
 * Turns raw failure text into a sentence for the user and decides whether the failure counts
 * against the server. The text is trimmed, the message is taken out of its error wrapper, and the
 * lower-cased message is matched against word lists; a message that matches none is returned as it
 * stands. offlineMessage() builds on that result, while showOfflineIndicator() checks the text it
 * is given and reports everything that is neither a session nor a store matter.
 */
#include "core/utils/network_messages.h"

#include "core/config/service_endpoints.h"
#include "core/network/app_error_mapper.h"
#include "core/network/server_reachability.h"

#include <QRegularExpression>

#include <utility>

namespace kelmor {

namespace {

// Also the marker by which offlineMessage() sees that a sentence already has the note, so both
// uses must share this one text.
const QString kSavedDataNote = QStringLiteral("Показаны сохраненные данные.");

bool containsAny(const QString &text, std::initializer_list<QStringView> words)
{
    for (QStringView word : words) {
        if (text.contains(word))
            return true;
    }
    return false;
}

// The message inside the text form of an AppError and of failures written the same way:
// "…message: <text>, statusCode: <n>)", "…message: <text>)" or "…message: <text>,
// statusCode: <n>". The status belongs to the closing form, not to the message.
QString embeddedMessage(const QString &trimmed)
{
    // The end anchor lets the lazy group run past brackets inside the message: "AppError(message:
    // Timed out (5 s), statusCode: 504)" gives "Timed out (5 s)". Text without such an ending does
    // not match and is kept whole.
    static const QRegularExpression pattern(
        QStringLiteral(R"(message:\s*(.+?)(?:(?:, statusCode:\s*\d+)?\)|, statusCode:\s*\d+)$)"));
    const QRegularExpressionMatch match = pattern.match(trimmed);
    return match.hasMatch() ? match.captured(1).trimmed() : trimmed;
}

} // namespace

UiUtils::UiUtils(QString apiHost, std::shared_ptr<ServerReachability> reachability)
    : m_apiHost(std::move(apiHost))
    , m_reachability(std::move(reachability))
{
}

QString UiUtils::noConnectionMessage() { return QStringLiteral("Нет подключения. ") + kSavedDataNote; }

QString UiUtils::normalizeNetworkMessage(const QString &text) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return noConnectionMessage();
    const QString message = embeddedMessage(trimmed);
    const QString lower = message.toLower();
    // Timeouts are tested first because one text can fit several lists: "SocketException:
    // Connection timed out" also contains a word of the next list, but gets the timeout sentence.
    // The words must be lower case, as they are compared with `lower`.
    if (containsAny(lower, {u"timeoutexception", u"timed out", u"future not completed", u"превышено время ожидания"}))
        return QStringLiteral("Сервер Кельмора не ответил вовремя. Интернет может работать, но текущий маршрут до ")
            + m_apiHost
            + QStringLiteral(" недоступен. Если включен VPN или прокси, отключите его или выберите российский маршрут.");
    if (containsAny(lower, {u"failed host lookup", u"socketexception", u"network is unreachable",
                            u"connection refused", u"connection closed before full header was received"}))
        return QStringLiteral("Не удалось подключиться к ") + m_apiHost
            + QStringLiteral(". Проверьте интернет. Если включен VPN или прокси, попробуйте отключить его или "
                             "выбрать российский маршрут.");
    if (containsAny(lower, {u"handshake", u"ssl", u"certificate"}))
        return QStringLiteral("Ошибка защищенного соединения с ") + m_apiHost
            + QStringLiteral(". Если используете VPN или прокси, попробуйте отключить его.");
    return message;
}

QString UiUtils::offlineMessage(const QString &text) const
{
    const QString message = normalizeNetworkMessage(text);
    if (message.contains(kSavedDataNote))
        return message;
    return message + u' ' + kSavedDataNote;
}

void UiUtils::showOfflineIndicator(const QString &message) const
{
    if (!isCachedSessionMessage(message) && !isStoreFailureMessage(message))
        m_reachability->reportFailure();
}

bool UiUtils::isStoreFailureMessage(const QString &text)
{
    // The wrapper's name stands only in the raw text form; normalizing strips it, so a text that
    // is already normalized is recognised by its sentence instead.
    return text.contains(QStringLiteral("AppError.storage(")) || text.contains(failure_messages::storeDamaged())
        || text.contains(failure_messages::storeFailed());
}

bool UiUtils::isCachedSessionMessage(const QString &text)
{
    const QString lower = text.trimmed().toLower();
    if (lower.isEmpty())
        return false;
    return containsAny(lower, {u"ожидание сессии", u"сессия не восстановлена", u"сохраненная сессия не найдена",
                               u"сохранённая сессия не найдена", u"сохраненные данные для входа отсутствуют",
                               u"сохранённые данные для входа отсутствуют", u"войдите снова"});
}

const state::Provider<UiUtils> uiUtilsProvider{
    QStringLiteral("uiUtilsProvider"),
    [](state::ProviderContainer &container) {
        return std::make_shared<UiUtils>(container.read(serviceEndpointsProvider)->ardenta.host(),
                                         container.read(serverReachabilityProvider));
    },
};

} // namespace kelmor
