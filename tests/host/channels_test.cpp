// The free-space channels: the host's "ru.kelmor.mobile/storage" and the disk-space
// plug-in's "spacegauge", called through the engine's messenger as the module calls them.

#include "storage_channel.h"
#include "support/run_task.h"

#include <kelmor/engine/disk_space_service.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/messenger.h>
#include <kelmor/engine/view_controller.h>
#include <spacegauge_plugin/spacegauge_plugin_c_api.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/statvfs.h>

using namespace kelmor::engine;

namespace {

// Sends one method call and waits for its reply. The callback writes to locals by reference, so
// the reply has to arrive while the events are drained, before this returns.
MethodResponse call(Messenger &messenger, const QString &channel, const QString &method, const QVariant &arguments)
{
    MethodResponse response = MethodResponse::noHandler();
    int replies = 0;
    QObject context;
    messenger.invokeMethod(channel, MethodCall{method, arguments}, &context, [&](const MethodResponse &r) {
        response = r;
        ++replies;
    });
    kelmor::testing::drainEvents();
    // A handler must answer exactly once; a second reply would overwrite the first unnoticed
    // without this count.
    EXPECT_EQ(replies, 1);
    return response;
}

struct Volume {
    quint64 total = 0;
    quint64 free = 0;
};

// Asks the system directly, as an independent figure to hold the channels' replies against. If
// statvfs fails, the expectation is reported and both sizes are zero.
Volume volumeOf(const QString &path)
{
    struct statvfs info = {};
    EXPECT_EQ(::statvfs(path.toLocal8Bit().constData(), &info), 0);
    // The block counts are widened before the multiplication, so the product is formed in 64 bits
    // even where the system's types are narrower.
    return {quint64(info.f_blocks) * info.f_frsize, quint64(info.f_bfree) * info.f_frsize};
}

// Builds call arguments; of two entries with the same key the later one stays.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap result;
    for (const auto &[key, value] : entries)
        result.insert(key, value);
    return result;
}

// Half of a surrogate pair, which has no valid UTF-8 form and so can't be turned into a file name.
const QString kLoneSurrogate = QStringLiteral("/tmp/") + QChar(0xD800);

} // namespace

TEST(StorageChannelTest, RepliesFollowTheTable)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString cyrillic = temp.filePath(QStringLiteral("Документы"));
    ASSERT_TRUE(QDir().mkpath(cyrillic));

    Messenger messenger;
    const QString channel = QString::fromLatin1(kelmor::host::kStorageChannel);
    // The MethodChannel is a temporary and is gone after this line; the handler stays registered
    // with the messenger, which must outlive the calls below.
    MethodChannel(&messenger, channel).setMethodCallHandler(kelmor::host::handleStorageMethodCall);
    EXPECT_EQ(channel, QStringLiteral("ru.kelmor.mobile/storage"));

    struct Failure {
        const char *what;
        QString method;
        QVariant arguments;
        QString code;
        QVariant details;
    };
    const QString invalid = QStringLiteral("INVALID_ARGUMENTS");
    const QString failed = QStringLiteral("STORAGE_QUERY_FAILED");
    const QString method = QStringLiteral("getAvailableBytes");
    // Arguments of the wrong shape give INVALID_ARGUMENTS without details; a path that is a text
    // but can't be queried gives STORAGE_QUERY_FAILED with the errno value. An empty path belongs
    // to the second kind. The zero character has to be refused explicitly: as a C string the path
    // would end there and name the existing temporary directory.
    const Failure failures[] = {
        {"no arguments", method, QVariant(), invalid, QVariant()},
        {"a list", method, QVariantList{temp.path()}, invalid, QVariant()},
        {"no path", method, map({{QStringLiteral("dir"), temp.path()}}), invalid, QVariant()},
        {"a number as path", method, map({{QStringLiteral("path"), qint64(7)}}), invalid, QVariant()},
        {"empty path", method, map({{QStringLiteral("path"), QString()}}), failed, qint64(EINVAL)},
        {"zero character", method, map({{QStringLiteral("path"), QString(temp.path() + QChar(u'\0') + u'x')}}), failed,
         qint64(EINVAL)},
        {"not valid Unicode", method, map({{QStringLiteral("path"), kLoneSurrogate}}), failed, qint64(EILSEQ)},
        {"missing directory", method, map({{QStringLiteral("path"), temp.filePath(QStringLiteral("нет/здесь"))}}),
         failed, qint64(ENOENT)},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.what);
        const MethodResponse r = call(messenger, channel, f.method, f.arguments);
        ASSERT_EQ(r.kind, MethodResponse::Kind::Error);
        EXPECT_EQ(r.errorCode, f.code);
        EXPECT_EQ(r.errorMessage, f.code == invalid ? QStringLiteral("A storage directory is required.")
                                                    : QStringLiteral("Could not query storage space."));
        EXPECT_EQ(r.errorDetails, f.details);
        if (f.details.isValid()) {
            // QVariant compares numbers of different types by value, so the comparison above would
            // also accept an int; the 64-bit type has to be checked separately.
            EXPECT_EQ(r.errorDetails.typeId(), QMetaType::LongLong);
        }
    }

    // The arguments are valid for the known method, so only the unknown name can be the cause of
    // this reply.
    EXPECT_EQ(call(messenger, channel, QStringLiteral("getTotalBytes"), map({{QStringLiteral("path"), temp.path()}}))
                  .kind,
              MethodResponse::Kind::NotImplemented);

    for (const QString &path : QStringList{temp.path(), temp.path() + u'/', cyrillic}) {
        SCOPED_TRACE(path.toStdString());
        const MethodResponse r = call(messenger, channel, method, map({{QStringLiteral("path"), path}}));
        ASSERT_EQ(r.kind, MethodResponse::Kind::Success);
        EXPECT_EQ(r.value.typeId(), QMetaType::LongLong);
        EXPECT_GT(r.value.toLongLong(), 0);
        // Free space may change between the two queries, so the reply is only held against the
        // size of the volume and not compared exactly.
        EXPECT_LE(quint64(r.value.toLongLong()), volumeOf(path).total);
    }
}

TEST(SpacegaugeTest, DispatchAsksTheDiskBeforeLookingAtTheType)
{
    ViewController controller(100, 100, EngineProject{});
    Engine *engine = controller.engine();
    // Registration installs the plug-in's handler on the engine's messenger, so it has to come
    // before the first call on the channel.
    SpacegaugePluginCApiRegisterWithRegistrar(engine->registrarForPlugin(QString::fromLatin1(kSpacegaugePluginName)));
    EXPECT_EQ(QString::fromLatin1(kSpacegaugePluginName), QStringLiteral("SpacegaugePluginCApi"));
    Messenger &messenger = *engine->messenger();
    const QString channel = QStringLiteral("spacegauge");
    ASSERT_TRUE(messenger.hasHandler(channel));

    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString cyrillic = temp.filePath(QStringLiteral("Пользователь"));
    ASSERT_TRUE(QDir().mkpath(cyrillic));
    const QString missing = temp.filePath(QStringLiteral("нет"));
    const QString method = QStringLiteral("getDiskSpace");

    struct Failure {
        const char *what;
        QVariant arguments;
        QString code;
        QString message;
    };
    // The two cases with type "used" fix the order of the checks: with an existing path the type
    // is reported, with a missing one the failed disk query comes first and hides the bad type.
    // Swapping the two steps in the plug-in would turn SYSTEM_ERROR into INVALID_TYPE.
    const Failure failures[] = {
        {"no arguments", QVariant(), QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("Arguments must be a map")},
        {"a list", QVariantList{QStringLiteral("total")}, QStringLiteral("INVALID_ARGUMENTS"),
         QStringLiteral("Arguments must be a map")},
        {"no type", map({{QStringLiteral("path"), temp.path()}}), QStringLiteral("INVALID_ARGUMENTS"),
         QStringLiteral("Missing type argument")},
        {"type not a text", map({{QStringLiteral("type"), qint64(1)}}), QStringLiteral("INVALID_ARGUMENTS"),
         QStringLiteral("Missing type argument")},
        {"unknown type, existing path",
         map({{QStringLiteral("type"), QStringLiteral("used")}, {QStringLiteral("path"), temp.path()}}),
         QStringLiteral("INVALID_TYPE"), QStringLiteral("Invalid disk space type: used")},
        {"unknown type, missing path",
         map({{QStringLiteral("type"), QStringLiteral("used")}, {QStringLiteral("path"), missing}}),
         QStringLiteral("SYSTEM_ERROR"), QStringLiteral("Failed to get disk space")},
        {"missing path", map({{QStringLiteral("type"), QStringLiteral("free")}, {QStringLiteral("path"), missing}}),
         QStringLiteral("SYSTEM_ERROR"), QStringLiteral("Failed to get disk space")},
        {"path not valid Unicode",
         map({{QStringLiteral("type"), QStringLiteral("total")}, {QStringLiteral("path"), kLoneSurrogate}}),
         QStringLiteral("SYSTEM_ERROR"), QStringLiteral("Failed to get disk space")},
    };
    for (const Failure &f : failures) {
        SCOPED_TRACE(f.what);
        const MethodResponse r = call(messenger, channel, method, f.arguments);
        ASSERT_EQ(r.kind, MethodResponse::Kind::Error);
        EXPECT_EQ(r.errorCode, f.code);
        EXPECT_EQ(r.errorMessage, f.message);
        // Unlike the storage channel, this one passes on no errno value, not even for a failed
        // query.
        EXPECT_FALSE(r.errorDetails.isValid());
    }
    // Differs from the real method only in its capitals, so names must be matched with regard to
    // case.
    EXPECT_EQ(call(messenger, channel, QStringLiteral("getdiskspace"), map({{QStringLiteral("type"), QStringLiteral("total")}}))
                  .kind,
              MethodResponse::Kind::NotImplemented);

    // Totals are fixed, so they compare exactly: the default volume is "/", and a path
    // that is not a text leaves the default.
    struct Total {
        const char *what;
        QVariantMap arguments;
        QString volume;
    };
    // A number as path falls back to "/" here, whereas the storage channel refuses it as an
    // invalid argument.
    const Total totals[] = {
        {"default path", map({{QStringLiteral("type"), QStringLiteral("total")}}), QStringLiteral("/")},
        {"number as path", map({{QStringLiteral("type"), QStringLiteral("total")}, {QStringLiteral("path"), 7}}),
         QStringLiteral("/")},
        {"Cyrillic path",
         map({{QStringLiteral("type"), QStringLiteral("total")}, {QStringLiteral("path"), cyrillic}}), cyrillic},
    };
    for (const Total &t : totals) {
        SCOPED_TRACE(t.what);
        const MethodResponse r = call(messenger, channel, method, t.arguments);
        ASSERT_EQ(r.kind, MethodResponse::Kind::Success);
        EXPECT_EQ(r.value.typeId(), QMetaType::LongLong);
        EXPECT_EQ(quint64(r.value.toLongLong()), volumeOf(t.volume).total);
    }
    const MethodResponse free = call(messenger, channel, method,
                                     map({{QStringLiteral("type"), QStringLiteral("free")}, {QStringLiteral("path"), temp.path()}}));
    ASSERT_EQ(free.kind, MethodResponse::Kind::Success);
    EXPECT_EQ(free.value.typeId(), QMetaType::LongLong);
    EXPECT_GT(free.value.toLongLong(), 0);
    // Other processes may write to the volume in the meantime, so free space gets bounds where the
    // totals get an exact comparison.
    EXPECT_LE(quint64(free.value.toLongLong()), volumeOf(temp.path()).total);

    // The same figures reach native code through the engine's disk-space service.
    const auto service = engine->services().get<DiskSpaceService>();
    // Ends the test if the service is not registered, as the next line dereferences it.
    ASSERT_NE(service, nullptr);
    const DiskSpace space = service->diskSpace(cyrillic);
    EXPECT_TRUE(space.ok());
    EXPECT_EQ(space.totalBytes, volumeOf(cyrillic).total);
    // Free blocks include those a file system reserves for the superuser, available ones do not,
    // so available may be smaller but never larger.
    EXPECT_LE(space.availableBytes, space.freeBytes);
    // A failed query is reported in the returned value, with errno as its code.
    EXPECT_EQ(service->diskSpace(missing).errorCode, quint32(ENOENT));
}
