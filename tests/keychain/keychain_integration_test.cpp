// The keychain store against a real Secret Service. These tests run only under
// run_keychain_integration.sh (ctest: keychain_integration_tests), which starts a private
// D-Bus session with an unlocked gnome-keyring-daemon in a throwaway home; anywhere else
// they skip, so they never touch a developer's own keyring.

#include "support/printers.h"
#include "support/run_task.h"
#include "keychain/secure_store_messages.h"
#include "support/temp_app_dir.h"

#include "core/auth/sealed_secret_store.h"
#include "teacher_app/data/teacher_vault.h"

#include <kelmor/secure_storage/keychain_secure_store.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <ostream>
#include <string>
#include <vector>

// Keys and values both, where the default printer shows only the values.
inline void PrintTo(const QMap<QString, QString> &values, std::ostream *os)
{
    *os << '{';
    // QMap iterates in ascending key order, so the expected and actual maps print in the same
    // order and can be compared by eye. The separator is empty only before the first pair; an
    // empty map prints as {}.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        *os << (it == values.cbegin() ? "" : ", ") << it.key().toStdString() << ": \"" << it.value().toStdString() << '"';
    *os << '}';
}

namespace kelmor::secure_storage {
namespace {

using kelmor::testing::runTask;
using Values = QMap<QString, QString>;

using kelmor::testing::messageOf;

// Each test works under its own service name and calls removeAll() at its start and end, so
// entries from one test, or from a run that stopped halfway, cannot leak into the next.
class KeychainIntegrationTest : public ::testing::Test {
protected:
    // A skip raised in SetUp() also keeps googletest from running the test body, so no store is
    // created at all.
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("KELMOR_KEYCHAIN_INTEGRATION"))
            GTEST_SKIP() << "runs under tests/keychain/run_keychain_integration.sh";
    }

    // A store error comes back as nullopt, like an absent key, but it has already failed the test
    // through EXPECT_TRUE. A caller that expects nullopt therefore cannot pass on an error.
    static std::optional<QString> readValue(KeychainSecureStore &store, const QString &key)
    {
        auto result = runTask(store.read(key));
        EXPECT_TRUE(result.isOk()) << messageOf(result);
        return result.isOk() ? std::move(result).value() : std::nullopt;
    }

    // As in readValue(), a failed read is recorded before the empty map is returned, so comparing
    // with Values{} does not hide it.
    static Values readAllValues(KeychainSecureStore &store)
    {
        auto result = runTask(store.readAll());
        EXPECT_TRUE(result.isOk()) << messageOf(result);
        return result.isOk() ? std::move(result).value() : Values{};
    }

    // Files in the throwaway home that contain `value` as UTF-8 text.
    static QStringList filesHolding(const QString &value)
    {
        QStringList found;
        const QString home = qEnvironmentVariable("KELMOR_KEYCHAIN_SANDBOX");
        if (home.isEmpty())
            return found;
        // Without QDir::Hidden the search would miss dot files and would not descend into dot
        // directories, where programs commonly keep their data in a home.
        QDirIterator it(home, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // The file is read whole and compared byte for byte; a file that cannot be opened is
            // passed over.
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(value.toUtf8()))
                found.append(file.fileName());
        }
        return found;
    }
};

TEST_F(KeychainIntegrationTest, RoundTripWithCyrillicValues)
{
    KeychainSecureStore store(QStringLiteral("KelmorIntegrationRoundTrip"));
    ASSERT_TRUE(runTask(store.removeAll()));

    // Absence is a value, not an error.
    EXPECT_EQ(readValue(store, QStringLiteral("ardenta_access_token")), std::nullopt);
    EXPECT_EQ(readAllValues(store), Values{});

    // Three values go beyond ASCII, and the fourth is a null QString. Qt treats null and empty
    // strings as equal, so the comparisons below hold whichever of the two the store returns.
    const Values first = {
        {QStringLiteral("ardenta_access_token"), QStringLiteral("токен-доступа №1 ☃")},
        {QStringLiteral("ardenta_refresh_token"), QStringLiteral("обновление: ёжик в тумане")},
        {QStringLiteral("ardenta_login"), QStringLiteral("студент.иванов@университет.рф")},
        {QStringLiteral("moodle_password"), QString()},
    };
    // Each write finishes before the next starts. ASSERT stops at the first failure, since the
    // later checks need all four entries.
    for (auto it = first.cbegin(); it != first.cend(); ++it) {
        const auto written = runTask(store.write(it.key(), it.value()));
        ASSERT_TRUE(written.isOk()) << it.key().toStdString() << ": " << messageOf(written);
    }
    // For moodle_password the expected side is an optional that holds an empty string, which
    // differs from nullopt; a store that dropped the entry would fail here.
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        EXPECT_EQ(readValue(store, it.key()), std::optional<QString>(it.value())) << it.key().toStdString();

    // An empty value is stored, not absent.
    const auto empty = runTask(store.containsKey(QStringLiteral("moodle_password")));
    ASSERT_TRUE(empty.isOk()) << messageOf(empty);
    EXPECT_TRUE(empty.value());

    // Overwriting must change the value without adding a second entry: the expected map still has
    // four keys afterwards.
    const QString replaced = QStringLiteral("новый токен доступа");
    ASSERT_TRUE(runTask(store.write(QStringLiteral("ardenta_access_token"), replaced)));
    Values expected = first;
    expected.insert(QStringLiteral("ardenta_access_token"), replaced);
    EXPECT_EQ(readValue(store, QStringLiteral("ardenta_access_token")), replaced);
    EXPECT_EQ(readAllValues(store), expected);

    // The key list lives in the keychain: a fresh store sees everything, a store under
    // another service name sees nothing.
    KeychainSecureStore again(QStringLiteral("KelmorIntegrationRoundTrip"));
    EXPECT_EQ(readAllValues(again), expected);
    KeychainSecureStore other(QStringLiteral("KelmorIntegrationOther"));
    EXPECT_EQ(readAllValues(other), Values{});
    EXPECT_EQ(readValue(other, QStringLiteral("ardenta_login")), std::nullopt);

    // Nothing is in plain text anywhere in the home the keyring uses.
    for (const QString &value : expected) {
        // The empty password has to be left out, because contains() with an empty needle is true
        // for any file that opens.
        if (!value.isEmpty()) {
            EXPECT_EQ(filesHolding(value), QStringList()) << value.toStdString();
        }
    }

    // The index entry cannot be reached through the store.
    const QString indexKey = QString::fromUtf16(KeychainSecureStore::kKeyIndexKey);
    EXPECT_TRUE(runTask(store.write(indexKey, QStringLiteral("[]"))).isError());
    EXPECT_TRUE(runTask(store.read(indexKey)).isError());
    EXPECT_TRUE(runTask(store.remove(indexKey)).isError());
    // The refused calls must also have had no side effect, so the whole content is compared again.
    EXPECT_EQ(readAllValues(store), expected);

    ASSERT_TRUE(runTask(store.remove(QStringLiteral("ardenta_access_token"))));
    ASSERT_TRUE(runTask(store.remove(QStringLiteral("never_written")))); // absent keys are fine
    expected.remove(QStringLiteral("ardenta_access_token"));
    EXPECT_EQ(readValue(store, QStringLiteral("ardenta_access_token")), std::nullopt);
    const auto gone = runTask(store.containsKey(QStringLiteral("ardenta_access_token")));
    ASSERT_TRUE(gone.isOk()) << messageOf(gone);
    EXPECT_FALSE(gone.value());
    // This instance was created before the removal, so it would show the old token if it answered
    // from an earlier read.
    EXPECT_EQ(readAllValues(again), expected);

    const auto cleared = runTask(store.removeAll());
    ASSERT_TRUE(cleared.isOk()) << messageOf(cleared);
    EXPECT_EQ(readAllValues(store), Values{});
    // Reading key by key, not only through readAll(), shows that the values themselves are gone
    // and not just their listing.
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        EXPECT_EQ(readValue(again, it.key()), std::nullopt) << it.key().toStdString();
}

// Operations started together take effect in call order and none loses another's key
// in the index.
TEST_F(KeychainIntegrationTest, ConcurrentOperationsKeepEveryKey)
{
    KeychainSecureStore store(QStringLiteral("KelmorIntegrationConcurrent"));
    ASSERT_TRUE(runTask(store.removeAll()));

    // The tasks are kept here so that all eight operations are started before the first one is
    // waited for.
    std::vector<QCoro::Task<engine::SecureStoreResult<>>> started;
    Values expected;
    for (int i = 0; i < 5; ++i) {
        const QString key = QStringLiteral("ключ_%1").arg(i);
        const QString value = QStringLiteral("значение %1").arg(i);
        started.push_back(store.write(key, value));
        expected.insert(key, value);
    }
    // ключ_0 is written three times, as "значение 0", "первое" and "второе", and the last call
    // must win. ключ_4 is written and then removed, so four keys remain, ключ_0 to ключ_3.
    started.push_back(store.write(QStringLiteral("ключ_0"), QStringLiteral("первое")));
    started.push_back(store.write(QStringLiteral("ключ_0"), QStringLiteral("второе")));
    started.push_back(store.remove(QStringLiteral("ключ_4")));
    expected.insert(QStringLiteral("ключ_0"), QStringLiteral("второе"));
    expected.remove(QStringLiteral("ключ_4"));

    for (auto &task : started) {
        const auto result = runTask(std::move(task));
        EXPECT_TRUE(result.isOk()) << messageOf(result);
    }
    // A new instance has to find the result in the keychain and cannot lean on anything the
    // writing store holds in memory.
    KeychainSecureStore fresh(QStringLiteral("KelmorIntegrationConcurrent"));
    EXPECT_EQ(readAllValues(fresh), expected);
    ASSERT_TRUE(runTask(store.removeAll()));
}

// The teacher vault through the sealed store: its key only in the real keychain, and a
// vault opened again from its files by a new store, as after a restart.
TEST_F(KeychainIntegrationTest, TeacherVaultReopensFromSealedFiles)
{
    const QString service = QStringLiteral("KelmorIntegrationVault");
    // The temporary store lives until the end of the full expression, so it outlasts the task that
    // runTask() completes.
    ASSERT_TRUE(runTask(KeychainSecureStore(service).removeAll()));
    const testing::TempAppDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("teacher_vault"));
    const QString account = teacher::TeacherVault::accountKey(QStringLiteral("teacher.one"));
    const QString marker = QStringLiteral("Журнал группы ИВТ-21");

    // Each call builds a new sealed store and a new keychain store, so two vaults share only the
    // folder and the service name. The override comes before the vault is made from the container.
    // The lambda returns a value, which rules out ASSERT macros; hence EXPECT_TRUE.
    const auto openVault = [&](state::ProviderContainer &container) {
        container.overrideWithValue(teacher::teacherVaultStoreProvider,
                                    std::shared_ptr<SecureStore>(std::make_shared<SealedSecretStore>(
                                        folder, std::make_shared<KeychainSecureStore>(service))));
        std::shared_ptr<teacher::TeacherVault> vault = teacher::TeacherVault::device(container, account);
        const teacher::TeacherDone loaded = runTask(vault->load());
        EXPECT_TRUE(loaded.isOk()) << loaded.error().toString().toStdString();
        return vault;
    };
    {
        // The scope drops the first vault and its container before the second opening, so the note
        // cannot be carried over in memory.
        state::ProviderContainer container;
        const std::shared_ptr<teacher::TeacherVault> vault = openVault(container);
        const teacher::TeacherDone written = runTask(vault->update([&](Json &doc) { doc["note"] = json::toStd(marker); }));
        ASSERT_TRUE(written.isOk()) << written.error().toString().toStdString();
    }
    KeychainSecureStore keychain(service);
    const std::optional<QString> key = readValue(keychain, SealedSecretStore::keyEntry());
    // ASSERT is needed here because the key is dereferenced below.
    ASSERT_TRUE(key.has_value());
    // The list must hold exactly one entry: the note and the account must not have gone into the
    // keychain beside the key.
    EXPECT_EQ(readAllValues(keychain).keys(), QStringList{SealedSecretStore::keyEntry()});
    EXPECT_EQ(filesHolding(marker), QStringList());
    EXPECT_EQ(filesHolding(*key), QStringList());

    state::ProviderContainer container;
    const std::shared_ptr<teacher::TeacherVault> reopened = openVault(container);
    // The second vault has only been loaded, not updated, so the note must come from what the
    // first one saved.
    EXPECT_EQ(reopened->data()["note"], json::toStd(marker));
    ASSERT_TRUE(runTask(keychain.removeAll()));
}

} // namespace
} // namespace kelmor::secure_storage
