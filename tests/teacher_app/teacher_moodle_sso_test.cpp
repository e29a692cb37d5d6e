// The Moodle website sign-in: the attempt's passport and its expiry under a fake clock, the
// launch address, every check of the callback, single use, and the browser channel on a
// host without the native component.

#include "teacher_app/data/teacher_moodle_sso.h"

#include "support/fake_scheduler.h"
#include "support/run_task.h"

#include <kelmor/engine/messenger.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrlQuery>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::runTask;

// Follows a Moodle website sign-in from a new attempt to its token, then the browser call that
// carries it. An attempt hands out a launch address with its passport; the tests hash the site
// with that passport, join the digest and a token, encode them as Base64 and hand the result back
// as a callback. A refused callback must leave the attempt usable, while success, expiry and
// disposal end it, so refusals are tried before the one good callback. The browser test works
// through a messenger, first with no handler and then with one whose answer depends on the
// address.
const QString kInactive = QStringLiteral("This Moodle sign-in attempt is no longer active.");
const QString kInvalid = QStringLiteral("Invalid Moodle sign-in callback.");
const QString kSsoSite = QStringLiteral("https://moodle.kelmor.test");
const QString kToken = QStringLiteral("0123456789abcdef0123456789ABCDEF");

class MoodleSsoTest : public ::testing::Test {
protected:
    // The site is given with a trailing slash, while the expected launch address and the digests
    // use kSsoSite without it. The fixture thus relies on the attempt dropping that slash before
    // it hashes or builds an address. Leaving out the third argument selects the default scheme.
    TeacherMoodleSsoAttempt attempt() const
    {
        auto created = TeacherMoodleSsoAttempt::create(QUrl(kSsoSite + u'/'), scheduler);
        EXPECT_TRUE(created.isOk());
        return std::move(created).value();
    }
    static QString passportOf(TeacherMoodleSsoAttempt &attempt)
    {
        // The attempt must still be active, because value() is taken unchecked. Reading the
        // address does not spend the attempt and yields the same passport again, so a test may
        // call this repeatedly.
        return QUrlQuery(attempt.launchUri().value()).queryItemValue(QStringLiteral("passport"));
    }
    static QString digest(const QString &passport, const QString &site = kSsoSite)
    {
        // The site text and the passport are hashed with nothing between them, giving 32
        // lower-case hex characters. A single differing character in the site, even a final slash,
        // therefore gives another digest.
        return QString::fromLatin1(QCryptographicHash::hash((site + passport).toUtf8(), QCryptographicHash::Md5).toHex());
    }
    // "ru.kelmor.mobile.moodle://token=" + the Base64 (padded) of the parts.
    static QString callback(const QString &payload)
    {
        return TeacherMoodleSsoAttempt::defaultScheme() + QStringLiteral("://token=")
               + QString::fromLatin1(payload.toLatin1().toBase64());
    }
    // A success yields a null string, so comparing with an expected message simply fails when a
    // callback was accepted by mistake.
    static QString failure(const TeacherResult<QString> &result)
    {
        return result.isError() ? result.error().message() : QString();
    }

    // Shared by the attempts of one test: moving this clock ages them all together.
    std::shared_ptr<testing::FakeScheduler> scheduler = std::make_shared<testing::FakeScheduler>();
};

TEST_F(MoodleSsoTest, ThePassportIsRandomHexAndLastsTenMinutes)
{
    auto first = attempt();
    auto second = attempt();
    const QUrl launch = first.launchUri().value();
    EXPECT_EQ(launch.toString(QUrl::RemoveQuery), kSsoSite + QStringLiteral("/admin/tool/mobile/launch.php"));
    const QList<QPair<QString, QString>> items = QUrlQuery(launch).queryItems();
    // Four items are required before the indexed reads below, which also fix the order of the
    // query.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0], (QPair<QString, QString>{QStringLiteral("service"), QStringLiteral("moodle_mobile_app")}));
    EXPECT_EQ(items[1].first, QStringLiteral("passport"));
    EXPECT_EQ(items[2], (QPair<QString, QString>{QStringLiteral("urlscheme"), QStringLiteral("ru.kelmor.mobile.moodle")}));
    EXPECT_EQ(items[3], (QPair<QString, QString>{QStringLiteral("oauthsso"), QStringLiteral("1")}));
    // 64 hex digits carry 32 bytes. Only the shape can be checked here; that two attempts differ
    // is the next check.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(items[1].second).hasMatch());
    EXPECT_NE(passportOf(first), passportOf(second));

    // 599 seconds is the last whole second of the lifetime and 600 is already expired, so the
    // limit itself is outside.
    scheduler->advanceBy(std::chrono::seconds(599));
    EXPECT_TRUE(first.launchUri().isOk());
    scheduler->advanceBy(std::chrono::seconds(1));
    // This call is what finds the attempt expired. The clock is then set back to 540 seconds,
    // inside the lifetime, and the attempt must still refuse.
    const auto expired = first.launchUri();
    ASSERT_TRUE(expired.isError());
    EXPECT_EQ(expired.error().message(), kInactive);
    EXPECT_TRUE(expired.error().is(TeacherLocalError::Kind::state));
    // An inactive attempt stays inactive, also if the clock goes back.
    scheduler->setNow(scheduler->now().subtract(std::chrono::seconds(60)));
    EXPECT_TRUE(first.launchUri().isError());

    second.dispose();
    // The passport can no longer be read after dispose(), so the digest is made from an empty one
    // and is wrong. Getting the inactive text and not the invalid one shows that activity is
    // checked before the content.
    EXPECT_EQ(failure(second.acceptCallback(callback(digest(QString()) + QStringLiteral(":::") + kToken))), kInactive);
}

TEST_F(MoodleSsoTest, SchemesThatAreNotCustomAreRefused)
{
    // Web and script schemes, a capital, a leading digit and an empty text are refused when the
    // attempt is created, so no launch address ever carries them.
    for (const char *scheme : {"https", "javascript", "Ru.kelmor", "1app", "", "intent"}) {
        const auto created = TeacherMoodleSsoAttempt::create(QUrl(kSsoSite), scheduler, QString::fromLatin1(scheme));
        ASSERT_TRUE(created.isError()) << scheme;
        EXPECT_EQ(created.error().message(), QStringLiteral("A custom lowercase callback scheme is required."));
        EXPECT_TRUE(created.error().is(TeacherLocalError::Kind::argument));
    }
}

// The callbacks of one passport, each with whether it must be accepted.
struct Form {
    // A plain pointer that owns nothing, so it must point to text that outlives the form, such as
    // a string literal.
    const char *label;
    QString url;
    bool accepted;
};

// Builds the same list in the same order for whatever digest it is given. Callers depend on that:
// entry 0 is the plain good callback, and an index found in one list is used in another list made
// for a different passport.
std::vector<Form> formsFor(const QString &digestText)
{
    const QString prefix = QStringLiteral("ru.kelmor.mobile.moodle://token=");
    // 32 digest characters, three colons and 32 token characters make 67 bytes. That is one more
    // than a multiple of three, so the Base64 ends in two "=" signs.
    const QString good = digestText + QStringLiteral(":::") + kToken;
    const QString encoded = QString::fromLatin1(good.toLatin1().toBase64()); // 88 characters, "=" at the end
    const QString unpadded = QString(encoded).remove(u'=');
    // A private token whose encoding holds a "+", which must not turn into a space.
    // A "~" (0x7e) ending a group of three bytes is written as "+".
    QString withPlus;
    // The text before the tildes is 70 bytes, so the first tilde is byte 71, the middle of a
    // group, and gives no plus. The second is byte 72, the end of a group: its low six bits are
    // 62, which Base64 writes as "+". The loop stops there, at two tildes.
    for (int tildes = 1; tildes <= 3 && !withPlus.contains(u'+'); ++tildes)
        withPlus = QString::fromLatin1((good + QStringLiteral(":::") + QString(tildes, u'~')).toLatin1().toBase64());
    // Guards the two forms built from this text; with no plus in it they would test nothing of
    // their own.
    EXPECT_TRUE(withPlus.contains(u'+'));
    const auto base64 = [](const QString &text) { return QString::fromLatin1(text.toLatin1().toBase64()); };
    // Add a form anywhere but in front, since entry 0 must stay a good callback with two parts.
    return {
        {"two parts, padded", prefix + encoded, true},
        {"unpadded", prefix + unpadded, true},
        {"a private token as the third part", prefix + base64(good + QStringLiteral(":::") + QString(128, u'~')), true},
        {"percent-escaped", prefix + QString(encoded).replace(u'=', QStringLiteral("%3D")), true},
        {"a plus sign", prefix + withPlus, true},
        {"1 025 characters", prefix + encoded + QString(1025 - prefix.size() - encoded.size(), u'A'), false},
        {"another scheme", QStringLiteral("ru.kelmor.other://token=") + encoded, false},
        {"without token=", QStringLiteral("ru.kelmor.mobile.moodle://") + encoded, false},
        {"a bad escape", prefix + unpadded + QStringLiteral("%G1"), false},
        {"a cut escape", prefix + unpadded + QStringLiteral("%3"), false},
        {"padding in the wrong place", prefix + unpadded.left(10) + u'=' + unpadded.mid(10), false},
        {"URL-safe alphabet", prefix + QString(encoded).replace(5, 1, u'-'), false},
        {"underscore", prefix + QString(encoded).replace(5, 1, u'_'), false},
        {"a space for a plus", prefix + QString(withPlus).replace(u'+', u' '), false},
        {"padding where none belongs", prefix + base64(good + u'x') + u'=', false},
        {"four parts", prefix + base64(good + QStringLiteral(":::a:::b")), false},
        {"one part", prefix + base64(digestText), false},
        {"a token of 31 digits", prefix + base64(digestText + QStringLiteral(":::") + kToken.left(31)), false},
        {"a private token with a space", prefix + base64(good + QStringLiteral(":::a b")), false},
        {"an upper-case digest", prefix + base64(digestText.toUpper() + QStringLiteral(":::") + kToken), false},
        {"non-ASCII bytes", prefix + QString::fromLatin1(QByteArray(good.toLatin1() + "\xC3\xA9").toBase64()), false},
    };
}

TEST_F(MoodleSsoTest, EveryCheckOfTheCallbackRefusesAndKeepsTheAttempt)
{
    auto sso = attempt();
    // Read while the attempt is active; the digests for the wrong sites below need it too.
    const QString passport = passportOf(sso);
    std::vector<Form> forms = formsFor(digest(passport));
    // Another passport's digest is refused as well, and so is the good callback of another
    // live attempt, or the digest of this passport for another site.
    forms.push_back({"another passport's digest", formsFor(digest(passport + u'0'))[0].url, false});
    // Kept alive through the refusals to show later that its own callback was not spent when the
    // first attempt refused it.
    auto other = attempt();
    forms.push_back({"another attempt's callback", formsFor(digest(passportOf(other)))[0].url, false});
    // These differ from the real site in protocol, final slash, port, host or path, one at a time,
    // so the digest must cover the exact site text.
    for (const char *site : {"http://moodle.kelmor.test", "https://moodle.kelmor.test/", "https://moodle.kelmor.test:8443",
                             "https://other.kelmor.test", "https://moodle.kelmor.test/moodle"})
        forms.push_back({site, formsFor(digest(passport, QString::fromLatin1(site)))[0].url, false});
    for (const Form &form : forms) {
        if (form.accepted)
            continue;
        // All refusals go to one attempt and must read the same, whichever check failed. The label
        // in the output tells which form it was.
        const auto refused = sso.acceptCallback(form.url);
        ASSERT_TRUE(refused.isError()) << form.label;
        EXPECT_EQ(refused.error().message(), kInvalid) << form.label;
        EXPECT_TRUE(refused.error().is(TeacherLocalError::Kind::format)) << form.label;
    }
    // The refusals left the attempt active: a good callback is taken, then never again.
    const auto token = sso.acceptCallback(forms[0].url);
    ASSERT_TRUE(token.isOk()) << failure(token).toStdString();
    EXPECT_EQ(token.value(), kToken);
    // The identical callback now fails as inactive, not as invalid, because success ended the
    // attempt.
    EXPECT_EQ(failure(sso.acceptCallback(forms[0].url)), kInactive);
    // The other attempt still takes its own.
    EXPECT_EQ(other.acceptCallback(formsFor(digest(passportOf(other)))[0].url).value(), kToken);

    // Each good form is accepted by an attempt of its own.
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // The forms added above are all refused ones, so skipping them also keeps the index within
        // the shorter list that formsFor returns below.
        if (!forms[i].accepted)
            continue;
        auto fresh = attempt();
        // The digest belongs to one passport, so the form is rebuilt for the fresh attempt and the
        // old URL is not reused.
        const Form form = formsFor(digest(passportOf(fresh)))[i];
        const auto accepted = fresh.acceptCallback(form.url);
        ASSERT_TRUE(accepted.isOk()) << form.label << ": " << failure(accepted).toStdString();
        EXPECT_EQ(accepted.value(), kToken) << form.label;
    }
}

TEST_F(MoodleSsoTest, ALongCallbackIsReadUpToItsLimit)
{
    // The longest payload (a private token of 128 characters) with every character
    // percent-escaped is still far below the limit and is accepted; past the limit nothing is.
    auto sso = attempt();
    const QString prefix = QStringLiteral("ru.kelmor.mobile.moodle://token=");
    // 32 + 3 + 32 + 3 + 128 = 198 bytes, which Base64 turns into 264 characters without padding.
    const QByteArray bytes =
        (digest(passportOf(sso)) + QStringLiteral(":::") + kToken + QStringLiteral(":::") + QString(128, u'~')).toLatin1();
    QString escaped = prefix;
    // In "%%1" the first percent sign stays and "%1" is replaced by two hex digits, so "Z" (0x5a)
    // becomes "%5a". Three characters for each of 264 plus the 32 of the prefix make 824.
    for (const char c : bytes.toBase64())
        escaped += QStringLiteral("%%1").arg(int(static_cast<unsigned char>(c)), 2, 16, QChar(u'0'));
    ASSERT_LT(escaped.size(), TeacherMoodleSsoAttempt::kMaxCallbackLength);
    // Filled with 201 letters to one character past the limit of 1024.
    const QString tooLong = escaped + QString(TeacherMoodleSsoAttempt::kMaxCallbackLength + 1 - escaped.size(), u'A');
    ASSERT_EQ(tooLong.size(), 1025);
    // Tried first, because the refusal must leave the attempt able to take the good callback after
    // it.
    EXPECT_EQ(failure(sso.acceptCallback(tooLong)), kInvalid);
    EXPECT_EQ(sso.acceptCallback(escaped).value(), kToken);
}

TEST(MoodleBrowserTest, WithoutANativeHandlerOpenFailsAndCancelIsQuiet)
{
    engine::Messenger messenger;
    auto scheduler = std::make_shared<testing::FakeScheduler>();
    TeacherMoodleBrowser browser(&messenger, scheduler);
    const auto opened = runTask(browser.open(QUrl(kSsoSite), TeacherMoodleSsoAttempt::defaultScheme()));
    ASSERT_TRUE(opened.isError());
    EXPECT_EQ(opened.error().kind, TeacherMoodleBrowserError::Kind::noHandler);
    // With no handler there is nothing to close, and cancel() must still finish.
    runTask(browser.cancel());

    // A native side that answers: its callback, its error code, or nothing at all.
    std::vector<std::unique_ptr<engine::MethodResult>> unanswered;
    messenger.setMethodCallHandler(QString::fromLatin1(kMoodleAuthChannel),
                                   [&unanswered](const engine::MethodCall &call, std::unique_ptr<engine::MethodResult> result) {
                                       const QString url = call.arguments.toMap().value(QStringLiteral("url")).toString();
                                       if (url.endsWith(QStringLiteral("ok")))
                                           result->success(QStringLiteral("ru.kelmor.mobile.moodle://token=abc"));
                                       else if (url.endsWith(QStringLiteral("closed")))
                                           result->error(QStringLiteral("CANCELLED"), QStringLiteral("closed"));
                                       else if (url.endsWith(QStringLiteral("null")))
                                           result->success();
                                       else
                                           unanswered.push_back(std::move(result)); // never answered
                                   });
    // The scheme "s" does not match the returned address, yet the text comes back unchanged: the
    // browser only transports the callback, and checking it is left to the attempt.
    const auto answered = runTask(browser.open(QUrl(kSsoSite + QStringLiteral("/ok")), QStringLiteral("s")));
    ASSERT_TRUE(answered.isOk()) << int(answered.error().kind) << answered.error().message.toStdString();
    EXPECT_EQ(answered.value(), QStringLiteral("ru.kelmor.mobile.moodle://token=abc"));
    const auto cancelled = runTask(browser.open(QUrl(kSsoSite + QStringLiteral("/closed")), QStringLiteral("s")));
    ASSERT_TRUE(cancelled.isError());
    EXPECT_EQ(cancelled.error(), (TeacherMoodleBrowserError{TeacherMoodleBrowserError::Kind::platform,
                                                            QStringLiteral("CANCELLED"), QStringLiteral("closed")}));
    // A success without a value is still a failure for the caller, with a kind of its own.
    const auto nothing = runTask(browser.open(QUrl(kSsoSite + QStringLiteral("/null")), QStringLiteral("s")));
    ASSERT_TRUE(nothing.isError());
    EXPECT_EQ(nothing.error().kind, TeacherMoodleBrowserError::Kind::missingCallback);
    // A browser left open runs into the limit of ten minutes.
    kelmor::testing::StartedTask<Result<QString, TeacherMoodleBrowserError>> open(
        browser.open(QUrl(kSsoSite + QStringLiteral("/silent")), QStringLiteral("s")));
    // The call must have reached the handler before the clock moves, so that the time advanced
    // below counts for a call under way.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return unanswered.size() == 1; }));
    scheduler->advanceBy(std::chrono::seconds(599));
    // Lets a timeout that fired too early arrive, otherwise the next check could pass merely
    // because nothing had been delivered yet.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(open.isDone());
    scheduler->advanceBy(std::chrono::seconds(1));
    const auto silent = open.result();
    ASSERT_TRUE(silent.isError());
    EXPECT_EQ(silent.error().kind, TeacherMoodleBrowserError::Kind::timeout);
}

} // namespace
} // namespace kelmor::teacher::test
