// The failure texts a screen shows when its refresh fails, and their feed to the
// "server unreachable" mark.

#include "core/config/service_endpoints.h"
#include "core/network/app_error.h"
#include "core/network/server_reachability.h"
#include "core/network/transport_error.h"
#include "core/state/core_providers.h"
#include "core/utils/network_messages.h"

#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

namespace kelmor {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::FakeScheduler;

// These texts are compared with EXPECT_EQ, so a change of wording in the app must be repeated here
// to the letter. This one already holds the saved-data note, which is why it stands for both the
// normalized and the offline text of a blank failure. The next three come without the note.
const QString kNoConnection = u"Нет подключения. Показаны сохраненные данные."_s;
const QString kTimeout = u"Сервер Кельмора не ответил вовремя. Интернет может работать, но текущий маршрут до "
                         u"api.test.example недоступен. Если включен VPN или прокси, отключите его или выберите "
                         u"российский маршрут."_s;
const QString kConnect = u"Не удалось подключиться к api.test.example. Проверьте интернет. Если включен VPN или "
                         u"прокси, попробуйте отключить его или выбрать российский маршрут."_s;
const QString kSecure = u"Ошибка защищенного соединения с api.test.example. Если используете VPN или прокси, "
                        u"попробуйте отключить его."_s;

// Each Fixture has its own container, so a server marked unreachable in one case cannot show up in
// the next.
struct Fixture {
    Fixture()
    {
        // With auto-advance off, fake time moves only when a test calls advanceBy. It is set
        // before the container receives the scheduler, so whatever is built from it starts on
        // still time.
        scheduler->setAutoAdvance(false);
        // The host in this URL is the one named in the expected texts above, so change them
        // together.
        kelmor::testing::wire(container, {.ardenta = QUrl(u"https://api.test.example"_s), .scheduler = scheduler});
        utils = container.read(uiUtilsProvider);
        reachability = container.read(serverReachabilityProvider);
    }

    // Members are destroyed from the bottom up: the two objects read from the container are
    // released first, then the container, and the fixture's hold on the scheduler last.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    state::ProviderContainer container;
    std::shared_ptr<UiUtils> utils;
    std::shared_ptr<ServerReachability> reachability;
};

TEST(NetworkMessageTest, EveryFailureTextBecomesOneSentenceWithTheSavedDataNote)
{
    Fixture f;
    struct Case {
        QString text;
        QString normalized;
        QString offline; // empty: normalized + the note
    };
    // The rows fix the order of work: the message is taken out of the wrapper first and only then
    // matched. The server error with status 502 therefore ends as the secure-connection text,
    // because its message reads "SSL error". The wrapper may lack its last bracket, as in the row
    // with 404, but a status that is not a number, as in the last row, leaves the whole text
    // untouched.
    const Case cases[] = {
        {u""_s, kNoConnection, kNoConnection},
        {u" \n\t "_s, kNoConnection, kNoConnection},
        // The text forms of AppError give up their message.
        {AppError::network(u"Connection refused"_s).toString(), kConnect, {}},
        {AppError::serverError(u"Сервис временно недоступен"_s, 500).toString(), u"Сервис временно недоступен"_s,
         u"Сервис временно недоступен Показаны сохраненные данные."_s},
        {AppError::parsing(u"Ответ сервера не прочитан"_s).toString(), u"Ответ сервера не прочитан"_s, {}},
        {u"ApiFailure(kind: server, message:   Ошибка сервера  , statusCode: 503)"_s, u"Ошибка сервера"_s, {}},
        {AppError::serverError(u"SSL error"_s, 502).toString(), kSecure, {}},
        {u"Failure(message: Нет данных, statusCode: 404"_s, u"Нет данных"_s, {}},
        // The canonical transport texts.
        {TransportError::timeout(seconds(10)).text, kTimeout, {}},
        {TransportError::hostLookupFailed(u"api.test.example"_s).text, kConnect, {}},
        {TransportError::networkUnreachable().text, kConnect, {}},
        {TransportError::connectionRefused().text, kConnect, {}},
        {TransportError::connectionClosedBeforeHeader().text, kConnect, {}},
        {TransportError::handshake(u"Handshake error in client (OS Error: CERTIFICATE_VERIFY_FAILED)"_s).text, kSecure, {}},
        // Groups are tried in order: a timeout wins over a socket failure.
        {u"SocketException: read timed out"_s, kTimeout, {}},
        {u"Превышено время ожидания ответа"_s, kTimeout, {}},
        {u"Certificate has expired"_s, kSecure, {}},
        // Anything else stays as it is, in its own case, and a note is never added twice.
        {u"  Неизвестная Ошибка  "_s, u"Неизвестная Ошибка"_s, {}},
        {u"Нет связи. Показаны сохраненные данные."_s, u"Нет связи. Показаны сохраненные данные."_s,
         u"Нет связи. Показаны сохраненные данные."_s},
        // Without a closing form the message is not taken out.
        {u"message: Ошибка, statusCode: x"_s, u"message: Ошибка, statusCode: x"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(f.utils->normalizeNetworkMessage(c.text), c.normalized);
        // No full stop is put between the two parts: "Нет данных" becomes "Нет данных Показаны
        // сохраненные данные." A row whose normalized text already carries the note must fill in
        // offline itself, or this line would expect the note twice.
        const QString offline = c.offline.isEmpty() ? c.normalized + u" Показаны сохраненные данные."_s : c.offline;
        EXPECT_EQ(f.utils->offlineMessage(c.text), offline);
    }
}

TEST(NetworkMessageTest, OnlyMessagesAboutTheNetworkMarkTheServerUnreachable)
{
    struct Case {
        QString message;
        bool session;
    };
    // The match ignores letter case and takes both "е" and "ё", but it needs enough of the
    // sentence: "Сессия истекла. Войдите снова." is a session message, while "Сессия истекла"
    // alone is not. Blank messages count as network trouble and do mark the server.
    const Case cases[] = {
        {u"Ожидание сессии…"_s, true},
        {u"Сессия не восстановлена. Показаны сохраненные данные."_s, true},
        {u"Сохраненная сессия не найдена"_s, true},
        {u"Сохранённая сессия не найдена"_s, true},
        {u"Сохраненные данные для входа отсутствуют"_s, true},
        {u"СОХРАНЁННЫЕ ДАННЫЕ ДЛЯ ВХОДА ОТСУТСТВУЮТ"_s, true},
        {u"Сессия истекла. Войдите снова."_s, true},
        {u""_s, false},
        {u"   "_s, false},
        {kConnect + u" Показаны сохраненные данные."_s, false},
        {u"Сессия истекла"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(UiUtils::isCachedSessionMessage(c.message), c.session);

        // A new fixture for every row: with a shared one, the mark left by a network message would
        // make a later session message look like a failure.
        Fixture f;
        f.utils->showOfflineIndicator(c.message);
        // The mark is read after the full grace period has passed on the fake clock. Reading it
        // earlier would prove nothing for the session rows, since a mark still waiting for its
        // grace would look the same as none.
        f.scheduler->advanceBy(ServerReachability::failureGrace);
        EXPECT_EQ(f.reachability->unreachable(), !c.session);
    }
}

} // namespace
} // namespace kelmor
