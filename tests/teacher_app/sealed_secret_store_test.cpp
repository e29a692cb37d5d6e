// The sealed secret store in a temporary application folder: entries as sealed files, the
// sealing key in a stand-in keychain.

#include "core/auth/sealed_secret_store.h"

#include "support/in_memory_secure_store.h"
#include "support/printers.h"
#include "support/run_task.h"
#include "support/temp_app_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace kelmor {
namespace {

using testing::runTask;

// Runs the store's asynchronous operations to their results and checks both sides of what they
// leave behind: the files in the folder and the values in the fake keychain. Folder and keychain
// belong to the fixture and outlive a store, so assigning reopened() to `store` plays a restart of
// the application. The tests damage, move or enlarge files directly on disk, then expect the store
// to tell apart an absent entry, a damaged file, a refusing keychain, a lost key and missing
// crypto. Member order matters: `store` is built from `dir` and `keychain`, so both must be
// declared before it.
class SealedSecretStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SealedSecretStore> reopened()
    {
        return std::make_unique<SealedSecretStore>(folder(), keychain);
    }
    QString folder() const { return dir.filePath(QStringLiteral("teacher_vault")); }
    QString fileOf(const QString &key) const { return QDir(folder()).filePath(SealedSecretStore::fileName(key)); }
    // Hidden files are listed too, so a leftover whose name starts with a dot would still be seen.
    // Folders are left out, which matters where a test puts a folder in an entry's place.
    QStringList files() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }

    // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper: the
    // calling test runs on, with the failure recorded.
    static void put(SealedSecretStore &store, const QString &key, const QString &value)
    {
        const SecureStoreResult<> written = runTask(store.write(key, value));
        ASSERT_TRUE(written.isOk()) << written.error().message.toStdString();
    }
    // The value, "absent", or "!" + the failure.
    static std::string got(SealedSecretStore &store, const QString &key)
    {
        // Two layers are unpacked here: the operation may fail, and a successful read may still
        // hold no value. A stored text "absent" or one starting with "!" would be mistaken for
        // those outcomes, so test values must not look like them.
        const SecureStoreResult<std::optional<QString>> read = runTask(store.read(key));
        if (read.isError())
            return "!" + read.error().message.toStdString();
        return read.value() ? read.value()->toStdString() : "absent";
    }

    testing::TempAppDir dir;
    std::shared_ptr<InMemorySecureStore> keychain = std::make_shared<InMemorySecureStore>();
    std::unique_ptr<SealedSecretStore> store = reopened();
    const QString key = QStringLiteral("teacher_offline_v1_dGVhY2hlci5vbmU=");
    // The Cyrillic name makes the round trip cover text that is not ASCII, and gives the search
    // for plain text a second, shorter piece to look for.
    const QString value = QStringLiteral(R"({"version":1,"meta":{"name":"Иванова Мария"}})");
};

TEST_F(SealedSecretStoreTest, RoundTripAcrossARestartWithNothingInTheClear)
{
    put(*store, key, value);
    put(*store, QStringLiteral("other"), QStringLiteral("2"));
    EXPECT_EQ(got(*store, key), value.toStdString());
    EXPECT_EQ(got(*store, QStringLiteral("missing")), "absent");

    // The new store is built before the assignment destroys the old one, so for a moment two of
    // them share the folder and the keychain.
    store = reopened();
    EXPECT_EQ(got(*store, key), value.toStdString());
    const SecureStoreResult<QMap<QString, QString>> all = runTask(store->readAll());
    ASSERT_TRUE(all.isOk());
    EXPECT_EQ(all.value(), (QMap<QString, QString>{{key, value}, {QStringLiteral("other"), QStringLiteral("2")}}));
    // Two entries were written, yet the keychain holds one value: the sealing key. The entries
    // themselves must not end up there.
    EXPECT_EQ(keychain->values().keys(), QStringList{SealedSecretStore::keyEntry()});

    // The keychain keeps text, so the key lies there as base64; decoded it must be exactly 32
    // bytes. The raw bytes are also needed for the search below.
    const QByteArray sealingKey = QByteArray::fromBase64(keychain->values().first().toLatin1());
    ASSERT_EQ(sealingKey.size(), 32);
    QFile file(fileOf(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The sealing key is looked for raw, in base64 and in hex, since a leak in any of these forms
    // would open the file. The name alone is searched as well, because a partial leak would not
    // contain the whole value.
    for (const QByteArray &secret : {value.toUtf8(), QStringLiteral("Иванова").toUtf8(), key.toUtf8(), sealingKey,
                                     sealingKey.toBase64(), sealingKey.toHex()})
        EXPECT_FALSE(bytes.contains(secret)) << secret.toStdString();
    // Masking keeps just the two read bits of group and others, and both must be clear. The
    // owner's bits are not compared.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // Two writes of the same text differ: a fresh nonce each time.
    put(*store, key, value);
    QFile again(fileOf(key));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_NE(again.readAll(), bytes);

    ASSERT_TRUE(runTask(store->remove(key)).isOk());
    EXPECT_EQ(got(*store, key), "absent");
    EXPECT_FALSE(runTask(store->containsKey(key)).value());
}

TEST_F(SealedSecretStoreTest, TamperedOrMovedFilesFailAuthentication)
{
    put(*store, key, value);
    QFile file(fileOf(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray intact = file.readAll();
    file.close();
    // Header, nonce, sealed text, tag.
    for (const qsizetype at : {qsizetype(1), qsizetype(6), qsizetype(40), intact.size() - 1}) {
        SCOPED_TRACE(at);
        // Starting from the intact bytes each time leaves exactly one wrong bit per round. Without
        // the fresh copy the later offsets would pass merely because an earlier byte was still
        // wrong.
        QByteArray changed = intact;
        changed[at] = char(changed[at] ^ 0x01);
        ASSERT_TRUE(dir.writeFile(QStringLiteral("teacher_vault/") + SealedSecretStore::fileName(key), changed));
        EXPECT_EQ(got(*store, key), "!a sealed entry failed authentication");
        // One bad entry fails the whole readAll: the caller gets an error, not a map that silently
        // lacks the entry.
        EXPECT_TRUE(runTask(store->readAll()).isError());
    }
    // A file cut to ten bytes must report the same failure as a changed one, and must not pass for
    // an absent entry.
    ASSERT_TRUE(dir.writeFile(QStringLiteral("teacher_vault/") + SealedSecretStore::fileName(key), intact.left(10)));
    EXPECT_EQ(got(*store, key), "!a sealed entry failed authentication");

    // Another entry's file put in this entry's place.
    ASSERT_TRUE(QFile::remove(fileOf(key)));
    put(*store, QStringLiteral("other"), QStringLiteral("2"));
    // QFile::rename does not replace an existing file, hence the removal above. The moved file is
    // whole and sealed with the same key, so it can fail only if the seal is also bound to the
    // entry it was written for.
    ASSERT_TRUE(QFile::rename(fileOf(QStringLiteral("other")), fileOf(key)));
    EXPECT_EQ(got(*store, key), "!a sealed entry failed authentication");
    EXPECT_TRUE(runTask(store->readAll()).isError());
}

TEST_F(SealedSecretStoreTest, FailedWriteLeavesNoPartAndTheOldEntry)
{
    put(*store, QStringLiteral("kept"), QStringLiteral("1"));
    // A folder where the entry's file would go: the move over it fails.
    ASSERT_TRUE(QDir().mkpath(fileOf(key)));
    EXPECT_TRUE(runTask(store->write(key, value)).isError());
    // files() skips the folder standing in the entry's place, so the loop sees what the failed
    // write left beside the file of "kept".
    for (const QString &name : files())
        EXPECT_FALSE(name.endsWith(QStringLiteral(".part"))) << name.toStdString();
    EXPECT_EQ(got(*store, QStringLiteral("kept")), "1");
}

TEST_F(SealedSecretStoreTest, LostKeyAndRefusingKeychain)
{
    put(*store, key, value);
    ASSERT_EQ(files().size(), 1);

    // The keychain refuses: the failure is its own; nothing is written or removed.
    keychain->failOperations(InMemorySecureStore::everyOperation, QStringLiteral("keychain timed out"));
    // The store is opened anew so that it has to ask the keychain for the sealing key; the refusal
    // then shows in the very first read.
    store = reopened();
    EXPECT_EQ(got(*store, key), "!keychain timed out");
    const SecureStoreResult<> refused = runTask(store->write(QStringLiteral("new"), QStringLiteral("text")));
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.error().message, QStringLiteral("keychain timed out"));
    // The exact list proves two things: the refused write left no file, and a keychain that does
    // not answer is not taken for one that lost its key, which would have cost the old entry.
    EXPECT_EQ(files(), QStringList{SealedSecretStore::fileName(key)});

    // The key is gone (a wiped keychain): what was sealed with it is removed, a new key
    // is stored and the store goes on.
    keychain->clearFailures();
    // Now the keychain answers, but holds nothing. That counts as a lost key, unlike the refusal
    // above.
    keychain->setValues({});
    store = reopened();
    EXPECT_EQ(got(*store, key), "absent");
    EXPECT_TRUE(files().isEmpty());
    // One file had been sealed with the lost key, so the count is 1. Taking it resets it, which is
    // why the second call gives 0.
    EXPECT_EQ(store->takeRemovedForLostKey(), 1) << "the removal is there to be said";
    EXPECT_EQ(store->takeRemovedForLostKey(), 0) << "once";
    EXPECT_TRUE(keychain->values().contains(SealedSecretStore::keyEntry()));
    put(*store, key, QStringLiteral("again"));
    EXPECT_EQ(got(*reopened(), key), "again");
}

TEST_F(SealedSecretStoreTest, WhatACrashLeftOfAWriteGoesWithItsEntry)
{
    put(*store, key, value);
    put(*store, QStringLiteral("other"), QStringLiteral("2"));
    // This part file belongs to an entry that has no sealed file at all, so removing some other
    // entry must not touch it.
    const QString stray = SealedSecretStore::fileName(QStringLiteral("never written")) + QStringLiteral(".part");
    for (const QString &name : QStringList{SealedSecretStore::fileName(key) + QStringLiteral(".part"),
                                SealedSecretStore::fileName(QStringLiteral("other")) + QStringLiteral(".part"), stray})
        ASSERT_TRUE(dir.writeFile(QStringLiteral("teacher_vault/") + name, QByteArray("half a write")));

    ASSERT_TRUE(runTask(store->remove(key)).isOk());
    const QStringList left = files();
    // Five files were there: two entries, their two part files and the stray one. Removing `key`
    // takes its file and its part, leaving three; they are compared as sets because the listing
    // order depends on the file names.
    EXPECT_EQ(QSet<QString>(left.begin(), left.end()),
              (QSet<QString>{SealedSecretStore::fileName(QStringLiteral("other")),
                             SealedSecretStore::fileName(QStringLiteral("other")) + QStringLiteral(".part"), stray}));
    EXPECT_EQ(got(*store, QStringLiteral("other")), "2");
    ASSERT_TRUE(runTask(store->removeAll()).isOk());
    EXPECT_EQ(files(), QStringList());
}

TEST_F(SealedSecretStoreTest, ADamagedFileIsMovedAsideAndTheRestStays)
{
    put(*store, key, value);
    put(*store, QStringLiteral("other"), QStringLiteral("2"));
    QFile file(fileOf(key));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray damaged = file.readAll();
    file.close();
    // The changed bytes are kept in `damaged`, both to compare with the file moved aside and to
    // damage the entry a second time.
    damaged[20] = char(damaged[20] ^ 0x40);
    ASSERT_TRUE(dir.writeFile(QStringLiteral("teacher_vault/") + SealedSecretStore::fileName(key), damaged));
    const SecureStoreResult<std::optional<QString>> read = runTask(store->read(key));
    ASSERT_TRUE(read.isError());
    EXPECT_TRUE(SealedSecretStore::isDamage(read.error()));
    // If a keychain failure counted as damage, a caller could move intact files aside because of a
    // passing refusal.
    EXPECT_FALSE(SealedSecretStore::isDamage(SecureStoreError{QStringLiteral("keychain timed out")}));

    // The list mixes a damaged, a healthy and a missing entry. The call succeeds for all three and
    // returns the paths of the files it really moved.
    const SecureStoreResult<QStringList> moved =
        runTask(store->setAsideDamaged({key, QStringLiteral("other"), QStringLiteral("missing")}));
    ASSERT_TRUE(moved.isOk()) << moved.error().message.toStdString();
    ASSERT_EQ(moved.value().size(), 1) << "only the damaged one";
    EXPECT_TRUE(moved.value().first().startsWith(fileOf(key) + QStringLiteral(".damaged-")));
    QFile aside(moved.value().first());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged) << "kept as it was";
    EXPECT_EQ(got(*store, key), "absent") << "the entry starts afresh";
    EXPECT_EQ(got(*store, QStringLiteral("other")), "2");
    const SecureStoreResult<QMap<QString, QString>> all = runTask(store->readAll());
    ASSERT_TRUE(all.isOk()) << "the file aside is no entry";
    EXPECT_EQ(all.value().keys(), QStringList{QStringLiteral("other")});

    // Damaged again: a second file aside, the first one kept.
    put(*store, key, value);
    // The same bytes under the same entry name are the hardest case for naming: the second file
    // aside needs another name, or it would replace the first.
    ASSERT_TRUE(dir.writeFile(QStringLiteral("teacher_vault/") + SealedSecretStore::fileName(key), damaged));
    const SecureStoreResult<QStringList> again = runTask(store->setAsideDamaged({key}));
    ASSERT_TRUE(again.isOk());
    ASSERT_EQ(again.value().size(), 1);
    EXPECT_NE(again.value().first(), moved.value().first());
    EXPECT_TRUE(QFile::exists(moved.value().first()));
}

// A file larger than any entry the store writes is not read: it is damage like a file
// that fails its check, the other entries stay readable, nothing of it changes, and it is
// the one moved aside (whole) when the account starts afresh.
TEST_F(SealedSecretStoreTest, AFileOverTheCapIsDamageAndKept)
{
    put(*store, key, value);
    put(*store, QStringLiteral("other"), QStringLiteral("2"));
    QByteArray head;
    {
        // The inner scope closes the file before the store opens it. One byte over the cap is the
        // smallest size that must be refused.
        QFile file(fileOf(key));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        head = file.read(64);
        // Sparse: the test writes no 64 MB.
        ASSERT_TRUE(file.resize(SealedSecretStore::kMaxFileBytes + 1));
    }

    const SecureStoreResult<std::optional<QString>> read = runTask(store->read(key));
    ASSERT_TRUE(read.isError());
    EXPECT_TRUE(SealedSecretStore::isDamage(read.error())) << read.error().message.toStdString();
    EXPECT_TRUE(runTask(store->readAll()).isError());
    EXPECT_EQ(got(*store, QStringLiteral("other")), "2");
    EXPECT_EQ(QFileInfo(fileOf(key)).size(), SealedSecretStore::kMaxFileBytes + 1) << "left as it was";

    const SecureStoreResult<QStringList> moved = runTask(store->setAsideDamaged({key, QStringLiteral("other")}));
    ASSERT_TRUE(moved.isOk()) << moved.error().message.toStdString();
    ASSERT_EQ(moved.value().size(), 1);
    EXPECT_EQ(QFileInfo(moved.value().first()).size(), SealedSecretStore::kMaxFileBytes + 1);
    QFile aside(moved.value().first());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The size and the first 64 bytes together show that the file was moved whole, without the
    // test reading all of it.
    EXPECT_EQ(aside.read(64), head);
    EXPECT_EQ(got(*store, key), "absent");
    EXPECT_EQ(got(*store, QStringLiteral("other")), "2");
}

// Without the crypto module (a broken installation) the intact files are no damage: every
// operation that seals or opens fails with its own error, and no file is moved, removed or
// written, not even when the keychain has lost its key.
TEST_F(SealedSecretStoreTest, WithoutTheCryptoModuleEveryFileStaysAsItIs)
{
    const QStringList keys{key, key + QStringLiteral("_revocations"), key + QStringLiteral("_grades_index")};
    for (const QString &each : keys)
        put(*store, each, value);
    // Names and bytes go into one map, so a single comparison notices a file that was added,
    // removed, renamed or changed.
    const auto contents = [this] {
        QMap<QString, QByteArray> bytes;
        for (const QString &name : files())
            bytes.insert(name, dir.readFile(QStringLiteral("teacher_vault/") + name));
        return bytes;
    };
    const QMap<QString, QByteArray> before = contents();
    ASSERT_EQ(before.size(), 3);

    // The round with the key must come first: the second round empties the keychain, and nothing
    // puts the key back.
    for (const bool keyLost : {false, true}) {
        SCOPED_TRACE(keyLost ? "the keychain lost its key" : "the key in the keychain");
        const QMap<QString, QString> keyring = keyLost ? QMap<QString, QString>() : keychain->values();
        keychain->setValues(keyring);
        // The third argument answers whether the crypto module is there; returning false plays the
        // broken installation.
        SealedSecretStore missing(folder(), keychain, [] { return false; });
        // The four operations return results of different types. The generic lambda reduces each
        // to its error, or to nothing on success, so one loop can check them all.
        const auto failureOf = [](const auto &result) {
            return result.isError() ? std::optional(result.error()) : std::nullopt;
        };
        const std::vector<std::pair<const char *, std::optional<SecureStoreError>>> failures{
            {"read", failureOf(runTask(missing.read(key)))},
            {"readAll", failureOf(runTask(missing.readAll()))},
            {"write", failureOf(runTask(missing.write(key, QStringLiteral("new"))))},
            {"setAsideDamaged", failureOf(runTask(missing.setAsideDamaged(keys)))},
        };
        for (const auto &[operation, error] : failures) {
            SCOPED_TRACE(operation);
            ASSERT_TRUE(error.has_value());
            EXPECT_TRUE(SealedSecretStore::isSealingMissing(*error)) << error->message.toStdString();
            // Were this reported as damage, the intact files would become candidates for being set
            // aside.
            EXPECT_FALSE(SealedSecretStore::isDamage(*error));
        }
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(keychain->values(), keyring) << "no key made";
        // A lost key normally removes what was sealed with it. Here nothing could be resealed, so
        // even in the second round the count stays 0.
        EXPECT_EQ(missing.takeRemovedForLostKey(), 0);
    }
    EXPECT_FALSE(SealedSecretStore::isSealingMissing(SecureStoreError{QStringLiteral("keychain timed out")}));
}

} // namespace
} // namespace kelmor
