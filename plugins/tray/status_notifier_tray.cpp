#include "status_notifier_tray.h"

#include "dbus_menu.h"
#include "status_notifier_item.h"

#include <kelmor/engine/log_categories.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <atomic>

namespace kelmor::tray {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kRequestNameDoNotQueue = 4;
constexpr uint kRequestNamePrimaryOwner = 1;
constexpr auto kTrayExports =
    QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;

// The <n> of the item's bus name: one more for every item this process puts up.
std::atomic<int> g_statusNotifierItems{0};

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
}

QDBusMessage watcherCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface, method);
}

} // namespace

StatusNotifierTray::StatusNotifierTray(BusConnector connector, QObject *parent)
    : QObject(parent)
    , m_connector(connector ? std::move(connector) : BusConnector([]() { return QDBusConnection::sessionBus(); }))
    , m_item(new StatusNotifierItem(QDBusObjectPath(kMenuPath), this))
    , m_menu(new DBusMenu(this))
{
}

StatusNotifierTray::~StatusNotifierTray()
{
    withdraw();
    if (!m_bus)
        return;
    m_bus->disconnect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), {kWatcherService},
                      QString(), this, SLOT(onWatcherOwnerChanged(QString, QString, QString)));
    m_bus->disconnect(QString(), kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostRegistered"),
                      this, SLOT(onHostsChanged()));
    m_bus->disconnect(QString(), kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostUnregistered"),
                      this, SLOT(onHostsChanged()));
}

template <typename T>
void StatusNotifierTray::runOnWorker(std::function<T()> work, std::function<void(T)> done)
{
    auto promise = std::make_shared<QPromise<T>>();
    // A child of the tray: gone with it, so an answer that comes later is dropped.
    auto *watcher = new QFutureWatcher<T>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, done = std::move(done)]() {
        watcher->deleteLater();
        if (watcher->future().resultCount() > 0)
            done(watcher->result());
    });
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() {
        promise->start();
        promise->addResult(work());
        promise->finish();
    });
}

void StatusNotifierTray::whenAnswered(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> done)
{
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                finished->deleteLater();
                done(finished->reply());
            });
}

void StatusNotifierTray::setIcon(const QString &iconPath)
{
    m_iconPath = iconPath;
    // Before the connection the file is read with it.
    if (m_bus && iconPath != m_iconRead)
        readIcon();
}

void StatusNotifierTray::readIcon()
{
    const QString path = m_iconPath;
    runOnWorker<IconPixmapList>([path]() { return readIconPixmaps(path); },
                                [this, path](const IconPixmapList &pixmaps) {
                                    if (path != m_iconPath)
                                        return; // another icon was asked for meanwhile
                                    m_iconRead = path;
                                    m_item->setIconPixmaps(pixmaps);
                                });
}

void StatusNotifierTray::setToolTip(const QString &toolTip)
{
    m_item->setToolTipText(toolTip);
}

void StatusNotifierTray::setMenu(const QList<MenuItem> &items)
{
    m_menu->setItems(items);
}

void StatusNotifierTray::setMenuItemHandler(std::function<void(const QString &key)> handler)
{
    m_menu->setClickHandler(std::move(handler));
}

void StatusNotifierTray::setActivationHandler(std::function<void()> handler)
{
    m_item->setActivationHandler(std::move(handler));
}

void StatusNotifierTray::setMenuRequestHandler(std::function<void()> handler)
{
    m_menu->setAboutToShowHandler(std::move(handler));
}

void StatusNotifierTray::show()
{
    m_wanted = true;
    if (m_bus)
        publish();
    else if (!m_connecting && !m_noBus)
        connectToBus();
}

void StatusNotifierTray::hide()
{
    m_wanted = false;
    withdraw();
}

void StatusNotifierTray::connectToBus()
{
    m_connecting = true;
    const BusConnector connector = m_connector;
    const QString iconPath = m_iconPath;
    runOnWorker<Connected>(
        [connector, iconPath]() {
            registerTrayDBusTypes();
            const QDBusConnection bus = connector();
            Connected connected{bus.name(), bus.isConnected(), iconPath, {}};
            if (connected.connected)
                connected.pixmaps = readIconPixmaps(iconPath);
            return connected;
        },
        [this](const Connected &connected) { onConnected(connected); });
}

void StatusNotifierTray::onConnected(const Connected &connected)
{
    m_connecting = false;
    if (!connected.connected) {
        m_noBus = true;
        qCDebug(lcTray) << "no session bus: the icon has nowhere to show";
        return;
    }
    m_bus = QDBusConnection(connected.busName);
    m_iconRead = connected.iconPath;
    m_item->setIconPixmaps(connected.pixmaps);
    if (m_iconPath != m_iconRead)
        readIcon();

    // The bus itself reports a watcher coming and going; the hosts' signals only make the
    // tray ask the watcher again, since any client may send them.
    m_bus->connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), {kWatcherService},
                   QString(), this, SLOT(onWatcherOwnerChanged(QString, QString, QString)));
    m_bus->connect(QString(), kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
                   SLOT(onHostsChanged()));
    m_bus->connect(QString(), kWatcherPath, kWatcherInterface, QStringLiteral("StatusNotifierHostUnregistered"),
                   this, SLOT(onHostsChanged()));
    if (m_wanted)
        publish();
    else
        askForHosts();
}

void StatusNotifierTray::publish()
{
    if (!m_bus || !m_service.isEmpty())
        return;
    if (!m_bus->registerObject(kItemPath, m_item, kTrayExports)
        || !m_bus->registerObject(kMenuPath, m_menu, kTrayExports)) {
        m_bus->unregisterObject(kItemPath);
        qCWarning(lcTray) << "the icon's objects could not be put on the bus";
        return;
    }
    const QString service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                                .arg(QCoreApplication::applicationPid())
                                .arg(++g_statusNotifierItems);
    m_service = service;
    QDBusMessage request = busCall(QStringLiteral("RequestName"));
    request << service << kRequestNameDoNotQueue;
    whenAnswered(m_bus->asyncCall(request, callTimeoutMs), [this, service](const QDBusMessage &reply) {
        if (service != m_service)
            return; // hidden meanwhile
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toUInt() != kRequestNamePrimaryOwner) {
            qCWarning(lcTray).noquote() << "the bus did not give the icon its name:" << reply.errorName();
            return;
        }
        m_named = true;
        announce();
    });
}

void StatusNotifierTray::withdraw()
{
    if (!m_bus || m_service.isEmpty())
        return;
    m_bus->unregisterObject(kItemPath);
    m_bus->unregisterObject(kMenuPath);
    // The watcher drops the item when its name goes; nothing waits for the answer.
    QDBusMessage release = busCall(QStringLiteral("ReleaseName"));
    release << m_service;
    m_bus->send(release);
    m_service.clear();
    m_named = false;
}

void StatusNotifierTray::announce()
{
    if (!m_bus || !m_named)
        return;
    const QString service = m_service;
    QDBusMessage call = watcherCall(QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    whenAnswered(m_bus->asyncCall(call, callTimeoutMs), [this, service](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // Announced again when a watcher appears.
            qCDebug(lcTray).noquote() << "no tray took the icon:" << reply.errorName();
            setAvailable(false);
            return;
        }
        if (service == m_service)
            askForHosts();
    });
}

void StatusNotifierTray::askForHosts()
{
    if (!m_bus)
        return;
    const quint64 query = ++m_hostQuery;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kPropertiesInterface,
                                                      QStringLiteral("Get"));
    get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    whenAnswered(m_bus->asyncCall(get, callTimeoutMs), [this, query](const QDBusMessage &reply) {
        if (query != m_hostQuery)
            return; // a later question is on its way
        bool registered = false;
        if (reply.type() == QDBusMessage::ReplyMessage) {
            const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
            registered = value.metaType() == QMetaType::fromType<bool>() && value.toBool();
        }
        setAvailable(registered);
    });
}

void StatusNotifierTray::onWatcherOwnerChanged(const QString &name, const QString &, const QString &newOwner)
{
    if (name != kWatcherService)
        return;
    if (newOwner.isEmpty()) {
        ++m_hostQuery; // an answer still on its way is from the watcher that went
        setAvailable(false);
        return;
    }
    // An item still waiting for its name is announced once it has it.
    if (m_named)
        announce();
    else
        askForHosts();
}

void StatusNotifierTray::onHostsChanged()
{
    askForHosts();
}

void StatusNotifierTray::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    qCDebug(lcTray) << (available ? "a tray shows the icon" : "no tray shows the icon");
}

} // namespace kelmor::tray
