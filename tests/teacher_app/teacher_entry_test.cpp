// The teacher entry over scripted repositories (texts, disposals, the restore's silence,
// a waiting reminder), over the fake university and Moodle on loopback (the demo teacher
// signs in, and his account reopens by itself once the fakes stop), and its page in
// every look, in large text and by keyboard.

#include "teacher_app/presentation/kit/teacher_theme.h"
#include "teacher_app/presentation/workspace/teacher_entry_controller.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"

#include "core/auth/sealed_secret_store.h"
#include "core/config/service_endpoints.h"
#include "support/looks.h"
#include "support/tab_walk.h"
#include "teacher_entry_test_support.h"
#include "teacher_page_test_support.h"
#include "teacher_live_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqml.h>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::runUntil;

// The two refusals of opening a signed-in account.
const QString kOtherMoodle = u"Moodle подтвердил другой аккаунт. Прежние офлайн-журналы сохранены и не будут "
                             u"отправлены от другого пользователя."_s;
// Both refusals travel as a TeacherFailure::state, whose own text is shown on the page word for
// word. Failures of other kinds get one of the controller's constants instead.
const QString kOtherProfiles =
    u"Учётная запись изменилась. Офлайн-данные прежнего профиля сохранены; автоматическое объединение запрещено."_s;

// Key by key, as typed.
void typeKeys(QQuickWindow &window, const QString &text)
{
    // toLatin1 gives 0 for a character outside Latin-1, so the text has to be Latin, as the login
    // and password typed here are. A Cyrillic string would not arrive as written.
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

// Runs the entry over the scripted repositories of EntryScript. The base class registers a
// placeholder page for the workspace route, so opening and closing a workspace can be checked
// without the real one.
class TeacherEntryTest : public TeacherRootTest {
protected:
    // The entry shown over `script`, its silent restore run to the end.
    TeacherEntryController *shown()
    {
        // The gate's count runs on across openings, so it is read before the page opens. On a
        // second opening in one test the count may already be 1, and the wait below then needs 2;
        // a plain check for more than zero would pass at once.
        const int restores = script->restoreGate.arrivals();
        const std::optional<Navigator::Route> route = openEntry(script);
        EXPECT_TRUE(route.has_value());
        EXPECT_TRUE(runUntil([&] { return script->restoreGate.arrivals() > restores; })) << "the first frame restores";
        // The wait above ends as the restore reaches its gate, not as it finishes. Settling lets
        // it run on to its result; with the gate closed it stays held there, and the entry is
        // returned with the restore still pending.
        settle();
        return entry();
    }

    // Compares the route on top of the stack, so it turns false again as soon as the workspace is
    // popped.
    bool workspaceShown() const { return navigator->currentRoute() == routes::teacherWorkspace; }

    // Must be owned by a shared_ptr, because backends() calls shared_from_this() and its callbacks
    // keep the script alive for as long as the controller holds them.
    std::shared_ptr<EntryScript> script = std::make_shared<EntryScript>();
};

// Runs one controller through a table of refused sign-ins. The login failure comes from the
// backend and the connect failure from the step after it, so the rows tell apart where the flow
// stopped as well as which words it shows.
TEST_F(TeacherEntryTest, EmptyFieldsSendNothingAndEachFailureShowsItsOwnText)
{
    TeacherEntryController *screen = shown();
    ASSERT_NE(screen, nullptr);
    // A state failure brings its own text, a format failure is replaced by kSignInFailed, and both
    // SecureStoreError rows give kVaultFailed whatever their technical message says. The login of
    // three spaces counts as empty, so its row expects 0 backends.
    const struct {
        const char *name;
        QString login;
        QString password;
        std::optional<ApiFailure> loginFailure;
        std::optional<TeacherFailure> connectFailure;
        QString text;
        int created; // backends made
    } cases[] = {
        {"a login of spaces", u"   "_s, u"secret"_s, {}, {}, TeacherEntryController::kEmptyFields, 0},
        {"no password", u"teacher.petrov"_s, {}, {}, {}, TeacherEntryController::kEmptyFields, 0},
        {"the network fails", u"teacher.petrov"_s, u"secret"_s,
         ApiFailure(ApiFailureKind::network, u"Нет соединения с сервером."_s), {}, u"Нет соединения с сервером."_s, 1},
        {"another Moodle user", u"teacher.petrov"_s, u"secret"_s, {}, TeacherFailure::state(kOtherMoodle), kOtherMoodle, 1},
        {"other staff profiles", u"teacher.petrov"_s, u"secret"_s, {}, TeacherFailure::state(kOtherProfiles),
         kOtherProfiles, 1},
        {"an unreadable answer", u"teacher.petrov"_s, u"secret"_s, {},
         TeacherFailure::format(u"The account's meta is not an object"_s), TeacherEntryController::kSignInFailed, 1},
        {"a keychain that refuses", u"teacher.petrov"_s, u"secret"_s, {},
         TeacherFailure(SecureStoreError{u"The name org.freedesktop.secrets was not provided"_s}),
         TeacherEntryController::kVaultFailed, 1},
        {"a sealed entry that fails its check", u"teacher.petrov"_s, u"secret"_s, {},
         TeacherFailure(SecureStoreError{u"a sealed entry failed authentication"_s}), TeacherEntryController::kVaultFailed,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The script and the controller are shared by all the rows, so the counters and the
        // scripted failures are cleared first. Otherwise the login failure of the network row
        // would also stop the rows after it before they reached connect.
        script->created = 0;
        script->backend->disposed = 0;
        script->backend->failures.clear();
        if (c.loginFailure)
            script->backend->failures.emplace(u"login"_s, *c.loginFailure);
        script->connectFailure = c.connectFailure;
        screen->setLogin(c.login);
        screen->setPassword(c.password);
        // Running the task to its end works here because every row is refused. A sign-in that
        // succeeds stays unfinished until its workspace closes.
        kelmor::testing::runTask(screen->enterNow(false));
        EXPECT_EQ(screen->errorText(), c.text);
        EXPECT_EQ(script->created, c.created) << "empty fields reach no network";
        // Connect takes the backend by unique_ptr, so after that step the controller has none left
        // to dispose. The network row therefore expects 1, and the rows that fail in connect
        // expect 0.
        EXPECT_EQ(script->backend->disposed, c.loginFailure ? 1 : 0) << "a failed sign-in disposes its backend";
        EXPECT_FALSE(screen->busy());
        EXPECT_EQ(navigator->currentRoute(), routes::teacherEntry);
        // The controller's text is checked above; this checks that the page's label is bound to
        // it.
        EXPECT_EQ(harness->find(u"entryError"_s)->property("text").toString(), c.text);
    }
    EXPECT_EQ(script->account->disposed, 0) << "no account was opened";
}

// Follows who owns a repository in three endings: a workspace on an account, a workspace on the
// demonstration's backend, and an entry that closes in the middle of a sign-in. The counters are
// shared through the script, so a second disposal of the same repository would show as 2.
TEST_F(TeacherEntryTest, EveryRepositoryIsDisposedOnceWhenItsWorkspaceClosesOrTheEntryGoes)
{
    TeacherEntryController *screen = shown();
    ASSERT_NE(screen, nullptr);

    // A sign-in: the workspace runs on the account until its route closes.
    screen->setLogin(u"  teacher.petrov "_s);
    screen->setPassword(u"secret"_s);
    // Starts the sign-in without waiting for its end, since the flow lasts until the workspace's
    // route closes. That is why busy is still true while the workspace is on top.
    screen->enter(false);
    ASSERT_TRUE(runUntil([&] { return workspaceShown(); }));
    EXPECT_EQ(screen->password(), QString()) << "the password goes as the workspace opens";
    EXPECT_TRUE(screen->busy());
    EXPECT_EQ(script->account->disposed, 0);
    navigator->pop();
    // The end of busy marks the end of the whole flow, disposal included, so the account's counter
    // is read after it.
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(script->account->disposed, 1);
    EXPECT_EQ(screen->login(), u"  teacher.petrov "_s) << "the login stays as typed";

    // The demonstration runs on its backend directly.
    screen->enter(true);
    ASSERT_TRUE(runUntil([&] { return workspaceShown(); }));
    // Still 0 after the earlier sign-in too: that one's backend was handed to connect and was not
    // disposed by the controller. The 1 expected below therefore belongs to the demonstration
    // alone.
    EXPECT_EQ(script->backend->disposed, 0);
    navigator->pop();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(script->backend->disposed, 1);

    // The entry goes while the sign-in waits: the backend goes at once, nothing opens.
    script->backend->disposed = 0;
    // Holds the login at its gate, so the entry can be popped while the sign-in has neither
    // succeeded nor failed.
    script->backend->gate.close();
    screen->setPassword(u"secret"_s);
    screen->enter(false);
    ASSERT_TRUE(runUntil([&] { return script->backend->gate.arrivals() > 0; }));
    navigator->pop();
    settle();
    EXPECT_EQ(script->backend->disposed, 1);
    // Lets the held login go on after its screen has gone. The resumed flow has to notice that:
    // the backend's counter must stay at 1, and no workspace may be pushed on the empty stack.
    script->backend->gate.open();
    settle();
    EXPECT_EQ(navigator->depth(), 0) << "no workspace opens for a screen that has gone";
    EXPECT_EQ(script->backend->disposed, 1);
    // The 1 is the account of the first sign-in; a second one opened for the closed screen would
    // have to be disposed as well and raise the count.
    EXPECT_EQ(script->account->disposed, 1) << "and no account is opened for it";
}

// Two ways into a workspace compete: the automatic restore, held at its gate, and the
// demonstration chosen meanwhile. The one that opens first keeps the screen, and the account that
// arrives late is disposed without being shown.
TEST_F(TeacherEntryTest, TheDemonstrationDuringAHeldRestoreOpensOneWorkspaceAndTheRestoredAccountGoes)
{
    script->saved = true;
    // Closed before the page opens, so the restore is caught on its first frame. The gate counts
    // an arrival that is still waiting, which lets shown() return.
    script->restoreGate.close();
    TeacherEntryController *screen = shown();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->busy()) << "the silent restore shows nothing while it reads";

    screen->enter(true);
    ASSERT_TRUE(runUntil([&] { return workspaceShown(); }));
    script->restoreGate.open();
    // The released restore now yields a saved account while the demonstration's workspace is on
    // top. Without the settling the checks below could run before the controller has dealt with
    // it.
    settle();
    EXPECT_EQ(navigator->depth(), 2) << "the entry and one workspace";
    EXPECT_EQ(script->restored->disposed, 1);
    navigator->pop();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(navigator->currentRoute(), routes::teacherEntry) << "the entry stays once the workspace closes";
}

TEST_F(TeacherEntryTest, TheAutomaticRestoreIsSilentAndTheManualOneSaysWhatHappened)
{
    // In both rows the restore on opening must leave the error empty, and the manual one must
    // speak. The vault row also shows that the text of a state failure is replaced here by
    // kVaultFailed, whereas a sign-in shows such a text as it is.
    const struct {
        const char *name;
        bool saved;
        std::optional<TeacherFailure> failure;
        QString manualText;
    } cases[] = {
        {"nothing saved", false, {}, TeacherEntryController::kNothingSaved},
        {"the vault cannot be read", true, TeacherFailure::state(u"Хранилище недоступно."_s),
         TeacherEntryController::kVaultFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script->saved = c.saved;
        script->restoreFailure = c.failure;
        TeacherEntryController *screen = shown();
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->errorText(), QString());
        EXPECT_FALSE(screen->busy());
        kelmor::testing::runTask(screen->offlineNow(false));
        EXPECT_EQ(screen->errorText(), c.manualText);
        EXPECT_FALSE(screen->busy());
        // Closes this row's entry, so the next row opens a new one and its automatic restore runs
        // again under the new script values.
        navigator->pop();
        settle();
    }

    // A saved account opens without a tap, and closing its workspace leaves the entry.
    script->saved = true;
    // The scripted restore looks at the failure before it looks at saved, so the last row's
    // failure would hide the saved account if it stayed.
    script->restoreFailure.reset();
    ASSERT_TRUE(openEntry(script).has_value());
    ASSERT_TRUE(runUntil([&] { return workspaceShown(); }));
    navigator->pop();
    settle();
    EXPECT_EQ(navigator->currentRoute(), routes::teacherEntry);
    // Neither row above got as far as making a repository, so this 1 is the account just opened
    // and closed.
    EXPECT_EQ(script->restored->disposed, 1);
    EXPECT_FALSE(entry()->busy());
}

// A reminder that arrives while the entry is on top makes it try the restore again. With nothing
// saved the request stays pending; once an account is saved, the next reminder leads into the
// workspace.
TEST_F(TeacherEntryTest, AReminderWaitingWithTheEntryOnTopOpensTheSavedAccount)
{
    TeacherNotificationNavigation &routing = container->get(teacherNotificationNavigationProvider);
    TeacherEntryController *screen = shown();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(routing.hasTeacherRoute()) << "the entry registers";

    // Nothing saved: the request waits with the entry.
    ASSERT_TRUE(routing.receive(u"teacher:timetable"_s));
    // One arrival is the restore on opening, the second is the one the reminder set off. Waiting
    // for exactly 2 shows that the request caused a single new attempt.
    ASSERT_TRUE(runUntil([&] { return script->restoreGate.arrivals() == 2; }));
    settle();
    EXPECT_EQ(navigator->currentRoute(), routes::teacherEntry);
    EXPECT_TRUE(routing.hasPendingRequest());
    EXPECT_EQ(screen->errorText(), QString()) << "silent";

    script->saved = true;
    // This longer form carries 30577, the number of the profile that the script's restored account
    // has.
    ASSERT_TRUE(routing.receive(u"teacher:timetable:v1:30577:2025-03-05"_s));
    ASSERT_TRUE(runUntil([&] { return workspaceShown(); }));
    // The first pop closes the workspace and the second the entry. The registration checked at the
    // end goes with the entry, so both have to be gone.
    navigator->pop();
    settle();
    navigator->pop();
    settle();
    EXPECT_FALSE(routing.hasTeacherIntent()) << "the entry's registration went with it";
}

// Over loopback: the demo teacher signs in, and his account reopens once the fakes stop.
class TeacherEntryLiveTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // The base comes first: the root needs the scheduler, and the service addresses below are
        // read from the running fakes.
        LiveTeacherTest::SetUp();
        const std::shared_ptr<SecureStore> keys = std::make_shared<InMemorySecureStore>();
        root = std::make_unique<TeacherRoot>(scheduler);
        // The vault is set before build(), which hands it to the container. It seals with the same
        // key store the container gets, and its last argument reads the shared flag at every call,
        // so a test can take the crypto module away later.
        root->vault = std::make_shared<SealedSecretStore>(root->dir.filePath(u"teacher_vault"_s), keys,
                                                          [sealing = sealing] { return *sealing; });
        root->build({.ardenta = QUrl(QString::fromStdString(ardentaService.baseUrl())),
                    .moodle = QUrl(QString::fromStdString(moodleService.baseUrl())),
                    .secureStore = keys});
    }

    void TearDown() override
    {
        // The root goes before the base is torn down, so the application closes while the fakes
        // and the scheduler it uses are still there.
        root.reset();
        LiveTeacherTest::TearDown();
    }

    // Whether anything still holds the account's vault object (asking makes an unheld one
    // when nothing does).
    bool vaultHeld(const QString &login) const
    {
        // Keeps just a weak pointer past this statement, so the question itself does not hold the
        // vault and make the answer true.
        const std::weak_ptr<TeacherVault> vault = TeacherVault::device(*root->container, TeacherVault::accountKey(login));
        return !vault.expired();
    }

    // Opens the entry (`screen`), where the demo teacher signs in and closes the workspace;
    // the closed workspace's loads and upkeep may still be under way, and while anything holds
    // the account's vault a sign-in reuses its copy in memory and never reads the files:
    // waits until nothing does.
    void signInAndClose(TeacherEntryController *&screen)
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Hence the callers
        // wrap it in ASSERT_NO_FATAL_FAILURE, and the controller is returned through a reference,
        // since ASSERT needs a void function.
        ASSERT_TRUE(TeacherEntryController::open(*root->container).has_value());
        screen = root->entry();
        ASSERT_NE(screen, nullptr);
        screen->setLogin(testing::kTeacherLogin);
        screen->setPassword(testing::kTeacherPassword);
        // Started and not run to the end: the task finishes once the workspace has closed, so its
        // result is collected after the pop below.
        kelmor::testing::StartedTask<void> first(screen->enterNow(false));
        ASSERT_TRUE(runUntil([&] { return root->navigator->currentRoute() == routes::teacherWorkspace; }))
            << screen->errorText().toStdString();
        root->navigator->pop();
        first.result();
        ASSERT_TRUE(runUntil([&] { return !vaultHeld(testing::kTeacherLogin); }))
            << "the closed workspace's work lets go of the account";
    }

    // Built in SetUp and destroyed in TearDown, so its lifetime lies inside that of the base's
    // services.
    std::unique_ptr<TeacherRoot> root;
    // Whether the vault finds its crypto module.
    std::shared_ptr<bool> sealing = std::make_shared<bool>(true);
};

TEST_F(TeacherEntryLiveTest, TheDemoTeacherSignsInAndHisAccountReopensByItselfWithoutTheServices)
{
    Navigator &navigator = *root->navigator;
    ASSERT_TRUE(TeacherEntryController::open(*root->container).has_value());
    TeacherEntryController *screen = root->entry();
    ASSERT_NE(screen, nullptr);
    // Shows that the vault starts out empty, so the account that reopens later can only come from
    // the sign-in in between.
    kelmor::testing::runTask(screen->offlineNow(false));
    EXPECT_EQ(screen->errorText(), TeacherEntryController::kNothingSaved);

    screen->setLogin(testing::kTeacherLogin);
    screen->setPassword(testing::kTeacherPassword);
    screen->enter(false);
    ASSERT_TRUE(runUntil([&] { return navigator.currentRoute() == routes::teacherWorkspace; }))
        << screen->errorText().toStdString();
    navigator.pop();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    EXPECT_EQ(screen->login(), testing::kTeacherLogin);
    EXPECT_EQ(screen->password(), QString());
    EXPECT_EQ(root->harness->find(u"entryPassword"_s)->property("text").toString(), QString());
    navigator.pop();
    kelmor::testing::drainEvents();

    // Both services stop after the entry has closed and before it opens again. The second opening
    // thus has nothing but the sealed files to work from.
    moodleService.stop();
    ardentaService.stop();
    ASSERT_TRUE(TeacherEntryController::open(*root->container).has_value());
    ASSERT_TRUE(runUntil([&] { return navigator.currentRoute() == routes::teacherWorkspace; }))
        << "the saved account opens without a tap";
    navigator.popToFirst();
    kelmor::testing::drainEvents();
}

TEST_F(TeacherEntryLiveTest, ADamagedOfflineFileIsKeptAsideAndTheSignInStartsItsAccountAfresh)
{
    Navigator &navigator = *root->navigator;
    TeacherEntryController *screen = nullptr;
    // Also waits until the vault object is released; otherwise the next sign-in would use the copy
    // in memory and not notice the damage on the disk.
    ASSERT_NO_FATAL_FAILURE(signInAndClose(screen));

    // The account's sealed document is damaged on the disk.
    const QString document = QDir(root->dir.filePath(u"teacher_vault"_s))
                                 .filePath(SealedSecretStore::fileName(TeacherVault::accountKey(testing::kTeacherLogin)));
    QFile file(document);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray damaged = file.readAll();
    // Flips one bit and keeps the length, for example 0x41 becomes 0x51. XOR with a nonzero mask
    // changes the byte whatever it held, so the file is sure to differ.
    damaged[30] = char(damaged[30] ^ 0x10);
    // Reading left the position at the end; without going back the damaged bytes would be appended
    // after the intact ones.
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(damaged), damaged.size());
    file.close();

    // The password was cleared when the first workspace opened, while the login stayed in its
    // field, so one of the two has to be set again.
    screen->setPassword(testing::kTeacherPassword);
    kelmor::testing::runTask(screen->enterNow(false));
    EXPECT_EQ(screen->errorText(), TeacherEntryController::kVaultFailed) << "the storage's words, not the connection's";
    EXPECT_TRUE(screen->canStartAfresh());
    kelmor::testing::drainEvents();
    EXPECT_TRUE(root->harness->find(u"entryStartAfresh"_s)->isVisible());
    kelmor::testing::keepScreenshot(root->harness->grabPainted(), u"teacher-entry-damaged"_s, kelmor::testing::kLooks[0]);
    EXPECT_EQ(navigator.currentRoute(), routes::teacherEntry);

    // The way on: the damaged file kept aside, the account afresh, the sign-in goes through.
    kelmor::testing::StartedTask<void> afresh(screen->startAfreshNow());
    ASSERT_TRUE(runUntil([&] { return navigator.currentRoute() == routes::teacherWorkspace; }))
        << screen->errorText().toStdString();
    // The file set aside keeps the document's name and gets a suffix beginning with .damaged-, of
    // which the rest varies, hence the pattern.
    const QStringList aside = QDir(root->dir.filePath(u"teacher_vault"_s))
                                  .entryList({QFileInfo(document).fileName() + u".damaged-*"_s}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(root->dir.filePath(u"teacher_vault"_s)).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared with the damaged bytes, not the original ones: the file must be set aside exactly
    // as it was found.
    EXPECT_EQ(kept.readAll(), damaged);
    navigator.pop();
    afresh.result();
    EXPECT_FALSE(screen->canStartAfresh());
    EXPECT_EQ(screen->errorText(), QString());
    navigator.popToFirst();
    kelmor::testing::drainEvents();
}

// Without the crypto module (a broken installation) the saved account's files are intact,
// not damaged: the sign-in and the offline opening say a component is missing and to
// reinstall, no start afresh is offered and every file stays as it is; with the module
// back, the account opens.
TEST_F(TeacherEntryLiveTest, WithoutTheCryptoModuleTheSignInKeepsEveryFileAndAsksForAReinstall)
{
    Navigator &navigator = *root->navigator;
    TeacherEntryController *screen = nullptr;
    ASSERT_NO_FATAL_FAILURE(signInAndClose(screen));
    const QDir folder(root->dir.filePath(u"teacher_vault"_s));
    // Takes a picture of the folder as name and bytes, hidden files included, so an added, removed
    // or rewritten file shows up in a comparison.
    const auto contents = [&folder] {
        QMap<QString, QByteArray> bytes;
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden)) {
            QFile file(folder.filePath(name));
            bytes.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        }
        return bytes;
    };
    const QMap<QString, QByteArray> before = contents();
    // Makes the later comparison mean something: two pictures of a folder without the account's
    // file would be equal as well.
    ASSERT_TRUE(before.contains(SealedSecretStore::fileName(TeacherVault::accountKey(testing::kTeacherLogin))));

    *sealing = false;
    screen->setPassword(testing::kTeacherPassword);
    kelmor::testing::runTask(screen->enterNow(false));
    EXPECT_EQ(screen->errorText(), TeacherEntryController::kVaultComponentMissing);
    EXPECT_FALSE(screen->canStartAfresh());
    kelmor::testing::drainEvents();
    EXPECT_FALSE(root->harness->find(u"entryStartAfresh"_s)->isVisible());
    EXPECT_EQ(navigator.currentRoute(), routes::teacherEntry);
    kelmor::testing::runTask(screen->offlineNow(false));
    EXPECT_EQ(screen->errorText(), TeacherEntryController::kVaultComponentMissing);
    // Compared after both the sign-in and the offline opening, so a write by either one would be
    // caught.
    EXPECT_EQ(contents(), before);

    *sealing = true;
    screen->setPassword(testing::kTeacherPassword);
    kelmor::testing::StartedTask<void> again(screen->enterNow(false));
    ASSERT_TRUE(runUntil([&] { return navigator.currentRoute() == routes::teacherWorkspace; }))
        << screen->errorText().toStdString();
    navigator.pop();
    again.result();
    navigator.popToFirst();
    kelmor::testing::drainEvents();
}

TEST_F(TeacherEntryLiveTest, WhenTheKeyIsGoneFromTheKeychainTheRemovedDataIsNamedOnce)
{
    // Entries sealed under a key the keychain no longer holds.
    {
        // Seals into the same folder but with a key store of its own, so the application's key
        // store has no key for these entries. The block ends before the entry opens, so this
        // second store is gone by then.
        SealedSecretStore former(root->dir.filePath(u"teacher_vault"_s), std::make_shared<InMemorySecureStore>());
        const QString account = TeacherVault::accountKey(testing::kTeacherLogin);
        ASSERT_TRUE(kelmor::testing::runTask(former.write(account, uR"({"version":1,"pending":[]})"_s)).isOk());
        // The latest entry holds the key of the account written just above, which is how a restore
        // finds which account to open.
        ASSERT_TRUE(kelmor::testing::runTask(former.write(TeacherVault::latestEntry(), account)).isOk());
    }
    ASSERT_TRUE(TeacherEntryController::open(*root->container).has_value());
    TeacherEntryController *screen = root->entry();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(runUntil([&] { return !screen->errorText().isEmpty(); })) << "said even by the silent restore";
    EXPECT_EQ(screen->errorText(), TeacherEntryController::kLostKey);
    EXPECT_EQ(root->navigator->currentRoute(), routes::teacherEntry);
    kelmor::testing::runTask(screen->offlineNow(false));
    // The second attempt finds nothing at all, so the loss is reported by the first restore and
    // not repeated.
    EXPECT_EQ(screen->errorText(), TeacherEntryController::kNothingSaved) << "once";
    root->navigator->popToFirst();
    kelmor::testing::drainEvents();
}

// The page in every look and width, in large text and under a large system text scale.
TEST_F(TeacherEntryTest, ThePageHasBothLayoutsAndIsWorkedByKeyboard)
{
    std::shared_ptr<TeacherAppearance> appearance = container->read(teacherAppearanceProvider);
    for (const bool large : {false, true}) {
        kelmor::testing::runTask(appearance->setLargeText(large));
        for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
            const QString suffix = large ? u"-large"_s : QString();
            SCOPED_TRACE(std::string(look.name) + suffix.toStdString());
            // Declared before the view so that it outlives the view: locals are destroyed in
            // reverse order, and the page's bindings refer to this controller.
            TeacherEntryController screen(*container, script->backends());
            kelmor::testing::QmlHarness view(look.width, look.height);
            setQmlScheduler(view.engine(), scheduler);
            QQuickItem *shownRoot = showPage(view, &screen, u"TeacherEntryScreen.qml"_s, look);
            ASSERT_NE(shownRoot, nullptr);
            QQuickItem *page = view.find(u"teacherEntryScreen"_s);
            ASSERT_NE(page, nullptr);
            // The wide layout starts at 900 itself, so 900 is wide and 899 narrow. The feature
            // list follows the same limit, with 3 items when wide and 0 when narrow.
            EXPECT_EQ(page->property("wide").toBool(), look.width >= 900);
            EXPECT_EQ(view.find(u"entryFeatures"_s)->property("count").toInt(), look.width >= 900 ? 3 : 0);
            kelmor::testing::runTask(screen.enterNow(false)); // the empty fields' message
            EXPECT_TRUE(view.find(u"entryError"_s)->isVisible());
            kelmor::testing::keepScreenshot(view.grabPainted(), u"teacher-entry"_s + suffix, look);
            // Checked with the error showing, so the message must not cut a control off from the
            // keyboard.
            EXPECT_EQ(kelmor::testing::unreachableByTab(view.window(), shownRoot), QStringList());

            if (look.width >= 900 && !large) {
                // Reached through the view's own engine, since a QML singleton object belongs to
                // one engine. A theme taken from elsewhere would not change this page.
                auto *theme = view.engine().singletonInstance<TeacherTheme *>(qmlTypeId("Kelmor", 1, 0, "TeacherTheme"));
                ASSERT_NE(theme, nullptr);
                theme->setTextScale(1.6);
                EXPECT_FALSE(page->property("wide").toBool()) << "large system text takes the narrow layout";
                kelmor::testing::keepScreenshot(view.grabPainted(), u"teacher-entry-text-scale"_s, look);
                theme->setTextScale(1.0);
            }
        }
    }
    kelmor::testing::runTask(appearance->setLargeText(false));
}

TEST_F(TeacherEntryTest, TabRunsLoginPasswordAndButtonsAndEnterInThePasswordSignsIn)
{
    // Holds the login, so the busy state lasts long enough to be examined. The restore has a gate
    // of its own and still runs through.
    script->backend->gate.close();
    TeacherEntryController *screen = shown();
    ASSERT_NE(screen, nullptr);
    QQuickWindow &window = harness->window();
    window.requestActivate();
    // Keyboard focus needs an active window; without this wait the first keys could be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QQuickItem *page = harness->find(u"teacherEntryScreen"_s);
    EXPECT_TRUE(barClearsTheTitleStrip(*harness, u"teacherEntryScreen"_s)) << "the text button lies below the window's";

    QQuickItem *login = kelmor::testing::tabTo(window, page, u"entryLogin"_s);
    ASSERT_NE(login, nullptr);
    typeKeys(window, u"teacher.petrov"_s);
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_EQ(kelmor::testing::focusedStop(window, page), harness->find(u"entryPassword"_s));
    typeKeys(window, u"secret"_s);
    // Presses Tab three times from the password field and notes where the focus lands. A press
    // that lands on no stop adds an empty name, so the comparison fails instead of dereferencing
    // null.
    const QStringList order = [&] {
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem *stop = kelmor::testing::focusedStop(window, page);
            names << (stop ? stop->objectName() : QString());
        }
        return names;
    }();
    EXPECT_EQ(order, (QStringList{u"entrySignIn"_s, u"entryOffline"_s, u"entryDemo"_s}));
    ASSERT_NE(kelmor::testing::tabTo(window, page, u"entryPassword"_s), nullptr);
    QTest::keyClick(&window, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return script->backend->gate.arrivals() > 0; })) << "Enter signs in";
    EXPECT_EQ(script->created, 1);
    EXPECT_TRUE(screen->busy());
    EXPECT_FALSE(harness->find(u"entryDemo"_s)->isEnabled()) << "busy disables the controls";
    // The counter is compared before and after this key: a second sign-in would have made another
    // backend and raised it to 2.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_EQ(script->created, 1) << "Enter while busy starts nothing";
    script->backend->gate.open();
    ASSERT_TRUE(runUntil([&] { return workspaceShown(); }));
    navigator->pop();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));

    // The text-size sheet opens from the keyboard and gives it back.
    QQuickItem *textButton = kelmor::testing::tabTo(window, page, u"entryTextButton"_s);
    ASSERT_NE(textButton, nullptr);
    QTest::keyClick(&window, Qt::Key_Space);
    // Asks for both conditions, because the button losing focus is not enough: something in the
    // window has to hold the keyboard.
    ASSERT_TRUE(runUntil([&] { return window.activeFocusItem() && !textButton->hasActiveFocus(); }))
        << "the sheet takes the keyboard";
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return textButton->hasActiveFocus(); })) << "and gives it back as it closes";
}

} // namespace
} // namespace kelmor::teacher::test
