/*
 * Offers the platform's volume query to the engine in two ways: as a method on a channel and as a
 * DiskSpaceService for native callers. Both go through one helper, so a path is converted and an
 * error reported alike. Registration builds the plugin, points the channel at it, hands it to the
 * registrar and adds the service. A channel call is checked step by step, and the first step that
 * fails gives its error answer and ends the call.
 */
#include "spacegauge_plugin.h"

#include "platform/space.h"

#include <kelmor/engine/disk_space_service.h>
#include <kelmor/engine/engine.h>
#include <kelmor/engine/strict_utf8.h>

#include <QVariantMap>

namespace spacegauge {

namespace {

// A path that has no strict UTF-8 form is refused with invalidTextError before the platform is
// asked. The view passed on borrows from utf8, which therefore has to outlive the query.
kelmor::engine::DiskSpace queryDiskSpace(const QString &path)
{
    using kelmor::host::platform::invalidTextError;
    kelmor::engine::DiskSpace space;
    const std::optional<QByteArray> utf8 = kelmor::engine::toStrictUtf8(path);
    if (!utf8) {
        space.errorCode = invalidTextError();
        return space;
    }
    const auto volume =
        kelmor::host::platform::queryVolumeSpace(std::string_view(utf8->constData(), std::size_t(utf8->size())));
    space.totalBytes = volume.totalBytes;
    space.freeBytes = volume.freeBytes;
    space.availableBytes = volume.availableBytes;
    space.errorCode = volume.error;
    return space;
}

// The engine's disk-space service, for native code and the application module.
class VolumeSpaceService final : public kelmor::engine::DiskSpaceService {
public:
    kelmor::engine::DiskSpace diskSpace(const QString &path) const override { return queryDiskSpace(path); }
};

} // namespace

SpacegaugePlugin::~SpacegaugePlugin() = default;

void SpacegaugePlugin::RegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    auto plugin = std::make_unique<SpacegaugePlugin>();
    kelmor::engine::MethodChannel channel(registrar->messenger(), QString::fromLatin1(kChannelName));
    // The handler keeps a plain pointer, taken before the plugin is moved to the registrar below.
    // The registrar must therefore keep the plugin for as long as calls can arrive.
    channel.setMethodCallHandler([plugin = plugin.get()](const kelmor::engine::MethodCall &call,
                                                         std::unique_ptr<kelmor::engine::MethodResult> result) {
        plugin->HandleMethodCall(call, std::move(result));
    });
    registrar->addPlugin(std::move(plugin));
    registrar->services().add<kelmor::engine::DiskSpaceService>(std::make_shared<VolumeSpaceService>());
}

void SpacegaugePlugin::HandleMethodCall(const kelmor::engine::MethodCall &call,
                                        std::unique_ptr<kelmor::engine::MethodResult> result)
{
    if (call.method != u"getDiskSpace") {
        result->notImplemented();
        return;
    }
    if (call.arguments.typeId() != QMetaType::QVariantMap) {
        result->error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("Arguments must be a map"));
        return;
    }
    const QVariantMap arguments = call.arguments.toMap();
    const QVariant type = arguments.value(QStringLiteral("type"));
    if (type.typeId() != QMetaType::QString) {
        result->error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("Missing type argument"));
        return;
    }
    // A path that is missing or not a text leaves the system volume.
    const QVariant pathArgument = arguments.value(QStringLiteral("path"));
    const QString path = pathArgument.typeId() == QMetaType::QString
        ? pathArgument.toString()
        : QString::fromUtf8(kelmor::host::platform::defaultVolumePath());

    // The disk is asked before the type is looked at.
    const kelmor::engine::DiskSpace space = queryDiskSpace(path);
    // Because of this order, an unreadable path together with an unknown type gives SYSTEM_ERROR
    // and not INVALID_TYPE.
    if (!space.ok()) {
        result->error(QStringLiteral("SYSTEM_ERROR"), QStringLiteral("Failed to get disk space"));
        return;
    }
    const QString kind = type.toString();
    // The comparison is exact, so "Total" ends as INVALID_TYPE.
    if (kind == u"total")
        result->success(qint64(space.totalBytes));
    else if (kind == u"free")
        result->success(qint64(space.freeBytes));
    else
        result->error(QStringLiteral("INVALID_TYPE"), QStringLiteral("Invalid disk space type: ") + kind);
}

} // namespace spacegauge
