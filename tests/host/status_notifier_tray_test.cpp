// The tray of freedesktop desktops against a watcher and a host of our own on a private
// D-Bus daemon: the item registers, its menu is read and clicked as a desktop does, and
// hostile requests are turned down.

#include "support/private_session_bus.h"
#include "support/run_task.h"

#include <tray/dbus_tray_types.h>
#include <tray/status_notifier_tray.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QRegularExpression>

#include <atomic>
#include <climits>
#include <memory>

using kelmor::engine::TrayService;
using kelmor::testing::runUntil;
using kelmor::tray::IconPixmapList;
using kelmor::tray::MenuEvent;
using kelmor::tray::MenuEventList;
using kelmor::tray::MenuLayoutItem;
using kelmor::tray::StatusNotifierTray;
using kelmor::tray::StatusToolTip;
using namespace Qt::Literals::StringLiterals;

namespace {

// The desktop's side: a StatusNotifierWatcher that records the items announced to it,
// and a host that reads the menu and hears its signals.
class FakeStatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // The name given as the argument and the unique bus name of the caller are kept apart: a test
    // compares the first with the tray's service name and the second with the tray's own
    // connection.
    struct Announced {
        QString service;
        QString sender;
    };

    // Read afresh on each property request, so changing withHost tells the tray nothing by itself;
    // a test that brings the host up must also send StatusNotifierHostRegistered.
    bool hostRegistered() const { return withHost; }
    QStringList items() const
    {
        // Publishes the announced names without their senders, in the order of arrival and with
        // repeats kept.
        QStringList list;
        for (const Announced &one : announced)
            list << one.service;
        return list;
    }
    int protocolVersion() const { return 0; }

    bool withHost = true;
    std::vector<Announced> announced;
    // Pairs of revision and parent id as the signals arrive; the newest is at the back, which is
    // where the tests look.
    std::vector<std::pair<uint, int>> layoutUpdates;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // message() comes from QDBusContext and is meaningful only while a D-Bus call is being
        // handled, so this slot has to be reached over the bus. For a received call, service() is
        // the sender's name.
        announced.push_back(Announced{service, message().service()});
    }

private Q_SLOTS:
    // Connected by its SLOT() signature, so the parameters have to stay uint and int to match the
    // signal's two arguments.
    void layoutUpdated(uint revision, int parent) { layoutUpdates.emplace_back(revision, parent); }
};

// The tests address these six entries by position: 0 is the disabled lesson line, 1 and 4 are
// separators, 3 is the ticked toggle and 5 is the exit. Inserting or moving an entry shifts the
// indexes used below.
QList<TrayService::MenuItem> sampleMenu()
{
    QList<TrayService::MenuItem> items;
    // After key and label the first line switches the enabled flag off, and the toggle entry sets
    // its three flags to true. A default-constructed entry is read back as a separator.
    items << TrayService::MenuItem{u"next_lesson"_s, u"Пара в 10:40, ауд. 3_12"_s, false, false, false}
          << TrayService::MenuItem{}
          << TrayService::MenuItem{u"show_window"_s, u"Открыть Кельмор"_s}
          << TrayService::MenuItem{u"toggle_autostart"_s, u"Запускать при старте"_s, true, true, true}
          << TrayService::MenuItem{}
          << TrayService::MenuItem{u"exit_app"_s, u"Выход"_s};
    return items;
}

// Two named connections share one private daemon: "desktop" carries the watcher and makes the
// calls, "tray" is opened by the tray itself through the factory it is given. The tests compare
// what the desktop side records with what the handlers collect in the fixture.
class StatusNotifierTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs, with a tray
        // that was not created.
        if (!kelmor::testing::PrivateSessionBus::installed())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // A fatal failure here ends SetUp alone; GoogleTest then leaves out the test body because
        // a fatal failure was recorded.
        ASSERT_TRUE(m_bus.start());
        // Has to come before the first call or cast that carries the menu, icon or tooltip
        // structures, since Qt can only marshal types registered with its D-Bus meta-type system.
        kelmor::tray::registerTrayDBusTypes();
        m_desktop = m_bus.connect(u"desktop"_s);
        ASSERT_TRUE(m_desktop.isConnected());
        // Puts the object on the connection without claiming the watcher's well-known name. The
        // tray therefore finds no watcher until startWatcher() takes that name.
        ASSERT_TRUE(m_desktop.registerObject(u"/StatusNotifierWatcher"_s, &watcher,
                                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        // The empty service accepts the signal from any sender: the tray's name does not exist yet
        // and changes when it is hidden and shown again.
        ASSERT_TRUE(m_desktop.connect(QString(), u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"LayoutUpdated"_s,
                                      &watcher, SLOT(layoutUpdated(uint, int))));
    }

    // The handlers refer to the fixture's members, and clicked is declared after tray and so would
    // be destroyed before it. Dropping the tray here keeps those members alive for as long as a
    // handler could run.
    void TearDown() override { tray.reset(); }

    // The tray over a connection of its own, counting how often it connects.
    void makeTray()
    {
        m_bus.adopt(u"tray"_s);
        // The factory copies the address and shares the counter, so it needs nothing else of the
        // fixture. connectToBus returns the open connection when the name is already in use, so
        // the count is of factory calls and would show a second one that the bus would not.
        tray = std::make_unique<StatusNotifierTray>([address = m_bus.address(), connects = m_connects]() {
            ++*connects;
            return QDBusConnection::connectToBus(address, u"tray"_s);
        });
        tray->setMenuItemHandler([this](const QString &key) { clicked << key; });
        tray->setActivationHandler([this]() { ++activations; });
        tray->setMenuRequestHandler([this]() {
            ++menuRequests;
            // Calling an empty std::function throws, and the tests that do not replace the menu
            // leave this one unset.
            if (onMenuRequest)
                onMenuRequest();
        });
    }

    // Takes the well-known name, which is what makes the watcher appear to others on the bus; the
    // result is false when the daemon does not grant it.
    bool startWatcher() { return m_desktop.registerService(u"org.kde.StatusNotifierWatcher"_s); }
    bool stopWatcher() { return m_desktop.unregisterService(u"org.kde.StatusNotifierWatcher"_s); }

    // A call from the desktop to the tray's item, answered while the event loop runs.
    QDBusMessage ask(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
    {
        // The destination is read at the time of the call because the name changes from one show
        // to the next and is empty while the tray is hidden.
        QDBusMessage call = QDBusMessage::createMethodCall(tray->serviceName(), path, interface, method);
        call.setArguments(arguments);
        // A blocking call would hold up the very event loop in which the tray, living in this
        // process, has to answer.
        QDBusPendingCallWatcher pending(m_desktop.asyncCall(call));
        // If no answer comes before runUntil gives up, the failure is recorded and the function
        // still returns, so callers have to check the type of the reply before they trust its
        // arguments.
        EXPECT_TRUE(runUntil([&pending]() { return pending.isFinished(); })) << method.toStdString();
        return pending.reply();
    }

    QDBusMessage askMenu(const QString &method, const QVariantList &arguments)
    {
        return ask(u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, method, arguments);
    }

    // The menu's revision and its layout, read back whole.
    std::pair<uint, MenuLayoutItem> layout()
    {
        // Parent 0 is the root, depth -1 asks for the whole tree and an empty name list asks for
        // every property, as dbusmenu defines them.
        const QDBusMessage reply = askMenu(u"GetLayout"_s, {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The signature is the revision followed by one structure of id, property map and children
        // as variants. It is checked apart from the cast, which would turn a different shape into
        // default values without a word.
        EXPECT_EQ(reply.signature(), u"u(ia{sv}av)"_s);
        // value() gives an invalid variant for a missing argument, so an error reply ends as
        // revision 0 and an item without children instead of an out-of-range access.
        return {reply.arguments().value(0).toUInt(), qdbus_cast<MenuLayoutItem>(reply.arguments().value(1))};
    }

    // An index past the end yields the id of a default-constructed item, so callers assert the
    // number of children before relying on the id.
    int childId(const MenuLayoutItem &root, int index) { return root.children.value(index).id; }

    QVariantMap itemProperties()
    {
        const QDBusMessage reply = ask(u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s,
                                       {u"org.kde.StatusNotifierItem"_s});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // Only the outer map is unpacked here; structures inside it, such as the tooltip and the
        // pixmaps, stay packed and need a cast of their own.
        return qdbus_cast<QVariantMap>(reply.arguments().value(0));
    }

    // The tray as the program sets it up: the program's icon file, its name, a menu.
    void prepareTray()
    {
        makeTray();
        // The environment has to name the source tree; with the variable unset the icon would be
        // looked for under /app/assets.
        tray->setIcon(qEnvironmentVariable("KELMOR_SOURCE_DIR") + u"/app/assets/icons/app_icon.ico"_s);
        tray->setToolTip(u"Кельмор"_s);
        tray->setMenu(sampleMenu());
    }

    void showRegistered()
    {
        // The assertions in this helper return from the helper alone, which is why its callers
        // wrap it in ASSERT_NO_FATAL_FAILURE. The watcher's name is taken first, so the tray finds
        // it as soon as it is shown.
        ASSERT_TRUE(startWatcher());
        prepareTray();
        tray->show();
        // Both conditions are needed: the watcher records the announcement on its own side, while
        // the tray becomes available later, once it also knows that a host is registered.
        ASSERT_TRUE(runUntil([this]() { return !watcher.announced.empty() && tray->isAvailable(); }));
    }

    int connects() const { return *m_connects; }

    kelmor::testing::PrivateSessionBus m_bus; // goes after everything on it
    // QDBusConnection has no default constructor; this unconnected one holds the place until SetUp
    // assigns the real connection.
    QDBusConnection m_desktop{QString()};
    std::shared_ptr<std::atomic<int>> m_connects = std::make_shared<std::atomic<int>>(0);
    FakeStatusNotifierWatcher watcher;
    std::unique_ptr<StatusNotifierTray> tray;
    QStringList clicked;
    int activations = 0;
    int menuRequests = 0;
    std::function<void()> onMenuRequest;
};

} // namespace

TEST_F(StatusNotifierTrayTest, RegistersOnlyOnceShownWithItsIconTooltipAndMenu)
{
    ASSERT_TRUE(startWatcher());
    prepareTray();
    // Lets queued work run first, since a count of zero taken straight after the setters would not
    // rule out a connection about to be made.
    kelmor::testing::drainEvents();
    EXPECT_EQ(connects(), 0) << "nothing touches the bus before the icon is shown";
    EXPECT_FALSE(tray->isAvailable());

    tray->show();
    ASSERT_TRUE(runUntil([this]() { return !watcher.announced.empty() && tray->isAvailable(); }));
    EXPECT_EQ(connects(), 1);
    ASSERT_EQ(watcher.announced.size(), 1u);
    const QString service = watcher.announced.front().service;
    EXPECT_EQ(service, tray->serviceName());
    // The name holds the process id and then a positive number without leading zeros. With process
    // id 4711, "org.kde.StatusNotifierItem-4711-1" matches and a name ending in "-0" or "-01" does
    // not.
    EXPECT_TRUE(QRegularExpression(u"^org\\.kde\\.StatusNotifierItem-%1-[1-9][0-9]*$"_s.arg(
                                       QCoreApplication::applicationPid()))
                    .match(service)
                    .hasMatch())
        << service.toStdString();
    // Looking the connection up by name gives the one the factory opened. Its unique name as the
    // sender proves that the item was announced over that connection.
    EXPECT_EQ(watcher.announced.front().sender, QDBusConnection(u"tray"_s).baseService());

    const QVariantMap item = itemProperties();
    EXPECT_EQ(item.value(u"Category"_s).toString(), u"ApplicationStatus"_s);
    EXPECT_EQ(item.value(u"Status"_s).toString(), u"Active"_s);
    EXPECT_EQ(item.value(u"Title"_s).toString(), u"Кельмор"_s);
    EXPECT_FALSE(item.value(u"Id"_s).toString().isEmpty());
    // Compared as a variant, because toBool() would also give false for a property that is
    // missing. False means that a left click goes to Activate instead of opening the menu.
    EXPECT_EQ(item.value(u"ItemIsMenu"_s), QVariant(false));
    EXPECT_EQ(item.value(u"Menu"_s).value<QDBusObjectPath>().path(), u"/MenuBar"_s);
    EXPECT_EQ(qdbus_cast<StatusToolTip>(item.value(u"ToolTip"_s)).title, u"Кельмор"_s);
    // The icon file's pictures, each as many bytes as its pixels take.
    const auto pixmaps = qdbus_cast<IconPixmapList>(item.value(u"IconPixmap"_s));
    std::vector<int> widths;
    for (const auto &pixmap : pixmaps) {
        widths.push_back(pixmap.width);
        // Four bytes per pixel: a 16 by 16 picture takes 1024 bytes and a 32 by 32 one takes 4096.
        EXPECT_EQ(pixmap.argb.size(), qsizetype(pixmap.width) * pixmap.height * 4);
    }
    EXPECT_TRUE(std::find(widths.begin(), widths.end(), 16) != widths.end());
    EXPECT_TRUE(std::find(widths.begin(), widths.end(), 32) != widths.end());
    const QDBusMessage version =
        ask(u"/MenuBar"_s, u"org.freedesktop.DBus.Properties"_s, u"Get"_s, {u"com.canonical.dbusmenu"_s, u"Version"_s});
    // Get wraps its result in a variant, so the number has to be taken out of the QDBusVariant
    // before it can be compared.
    EXPECT_EQ(version.arguments().value(0).value<QDBusVariant>().variant(), QVariant(3u));

    const auto [revision, root] = layout();
    EXPECT_GT(revision, 0u);
    // Id 0 belongs to the root in dbusmenu, which is why the layout requests and AboutToShow
    // address the whole menu with it.
    EXPECT_EQ(root.id, 0);
    struct Expected {
        QString type;
        QString label;
        bool enabled;
        QString toggleType;
        int toggleState;
    };
    // The first label is set with "3_12" and has to come back with "3__12": a single underscore in
    // a dbusmenu label marks an access key, and a doubled one is shown as an underscore.
    const std::vector<Expected> expected{
        {QString(), u"Пара в 10:40, ауд. 3__12"_s, false, QString(), -1},
        {u"separator"_s, QString(), true, QString(), -1},
        {QString(), u"Открыть Кельмор"_s, true, QString(), -1},
        {QString(), u"Запускать при старте"_s, true, u"checkmark"_s, 1},
        {u"separator"_s, QString(), true, QString(), -1},
        {QString(), u"Выход"_s, true, QString(), -1},
    };
    // A fatal check, because the loop below indexes the children by the length of the expected
    // table.
    ASSERT_EQ(root.children.size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QVariantMap &properties = root.children[qsizetype(i)].properties;
        SCOPED_TRACE(i);
        EXPECT_EQ(properties.value(u"type"_s).toString(), expected[i].type);
        EXPECT_EQ(properties.value(u"label"_s).toString(), expected[i].label);
        // Properties at their default may be left out of a layout, so a missing enabled or visible
        // counts as true, and -1 stands for no toggle state.
        EXPECT_EQ(properties.value(u"enabled"_s, true).toBool(), expected[i].enabled);
        EXPECT_EQ(properties.value(u"visible"_s, true).toBool(), true);
        EXPECT_EQ(properties.value(u"toggle-type"_s).toString(), expected[i].toggleType);
        EXPECT_EQ(properties.value(u"toggle-state"_s, -1).toInt(), expected[i].toggleState);
        EXPECT_TRUE(root.children[qsizetype(i)].children.isEmpty());
    }
    EXPECT_EQ(clicked, QStringList());
    EXPECT_EQ(activations, 0);
}

TEST_F(StatusNotifierTrayTest, ClicksActivationAndANewMenuReachTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(showRegistered());
    const auto [revision, root] = layout();
    ASSERT_EQ(root.children.size(), 6);

    // A click on an enabled item reports its key once, after the reply; hovering, a
    // separator and the disabled next-lesson line report nothing.
    for (const auto &[index, event] : std::vector<std::pair<int, QString>>{
             {3, u"hovered"_s}, {1, u"clicked"_s}, {0, u"clicked"_s}, {3, u"clicked"_s}}) {
        // The arguments are id, event name, data and timestamp. The data travels as a D-Bus
        // variant, hence the QDBusVariant inside the QVariant, and the timestamp has to be
        // unsigned.
        const QDBusMessage reply = askMenu(u"Event"_s, {childId(root, index), event,
                                                        QVariant::fromValue(QDBusVariant(0)), 0u});
        // An ignored event on a known item is still answered normally, so the reply says that the
        // request was acceptable and not that a click was reported.
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
    ASSERT_TRUE(runUntil([this]() { return !clicked.isEmpty(); }));
    // The genuine click comes last in the loop, so a key wrongly reported for an earlier event
    // would stand before it in the list. Draining also brings out a second report of the same
    // click.
    kelmor::testing::drainEvents();
    EXPECT_EQ(clicked, QStringList{u"toggle_autostart"_s});

    // A left click on the icon.
    const QDBusMessage activated = ask(u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, u"Activate"_s, {10, 20});
    EXPECT_EQ(activated.type(), QDBusMessage::ReplyMessage);
    // Checked without waiting: unlike a menu click, the activation has to be counted by the time
    // its reply arrives.
    EXPECT_EQ(activations, 1);

    // The menu about to open asks the program, which replaces it at once: the desktop
    // hears of the new layout, whose ids are new, so a click on an old id matches nothing.
    onMenuRequest = [this]() {
        // Dropping the first two entries leaves window, toggle, separator and exit, so the exit
        // moves from index 5 to index 3.
        QList<TrayService::MenuItem> items = sampleMenu().mid(2);
        items.first().label = u"Показать окно"_s;
        tray->setMenu(items);
    };
    const QDBusMessage opened = askMenu(u"AboutToShow"_s, {0});
    ASSERT_EQ(opened.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(opened.arguments().value(0), QVariant(true)) << "the desktop reads the menu again";
    EXPECT_EQ(menuRequests, 1);
    // The structured binding is copied into the capture because a lambda could not capture one
    // directly before C++20. Asking for a revision above the one read earlier passes over signals
    // sent for the first menu.
    ASSERT_TRUE(runUntil([this, revision = revision]() {
        return !watcher.layoutUpdates.empty() && watcher.layoutUpdates.back().first > revision;
    }));
    EXPECT_EQ(watcher.layoutUpdates.back().second, 0);

    const auto [newRevision, newRoot] = layout();
    // The signal and the layout have to agree on the revision, since that number is how a desktop
    // tells whether the layout it holds is current.
    EXPECT_EQ(newRevision, watcher.layoutUpdates.back().first);
    ASSERT_EQ(newRoot.children.size(), 4);
    EXPECT_EQ(newRoot.children[0].properties.value(u"label"_s).toString(), u"Показать окно"_s);
    // Each new id is compared with each old one, not just position by position, because a reused
    // id would let a click meant for the old menu land on a different entry.
    for (const MenuLayoutItem &fresh : newRoot.children) {
        for (const MenuLayoutItem &old : root.children)
            EXPECT_NE(fresh.id, old.id);
    }
    const QDBusMessage stale = askMenu(u"Event"_s, {childId(root, 5), u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(stale.type(), QDBusMessage::ErrorMessage);
    const QDBusMessage exit =
        askMenu(u"Event"_s, {childId(newRoot, 3), u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(exit.type(), QDBusMessage::ReplyMessage);
    // Waits for the second key; the comparison that follows also shows that the stale click added
    // nothing in between.
    ASSERT_TRUE(runUntil([this]() { return clicked.size() == 2; }));
    EXPECT_EQ(clicked, (QStringList{u"toggle_autostart"_s, u"exit_app"_s}));
}

TEST_F(StatusNotifierTrayTest, HostileRequestsGetAnErrorAndChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(showRegistered());
    const auto [revision, root] = layout();
    // The cases below take exitId + 1 as an id that no entry has. That holds while ids rise in
    // menu order and the last entry has the highest one.
    const int exitId = childId(root, 5);
    const QVariant noData = QVariant::fromValue(QDBusVariant(0));
    // The length here and the counts below have to exceed what the tray accepts. Raising its
    // limits past them would turn these refusals into ordinary replies.
    const QString longName(100000, u'x');
    QStringList manyNames;
    for (int i = 0; i < 1000; ++i)
        manyNames << u"label"_s;
    // Each click in this group would be valid alone, so the number of events is the one reason
    // left to refuse it.
    MenuEventList manyEvents;
    for (int i = 0; i < 1000; ++i)
        manyEvents << MenuEvent{exitId, u"clicked"_s, QDBusVariant(0), 0};
    // No id in this group belongs to an entry, which makes the whole call an error. A group that
    // mixes known and unknown ids is answered, as the end of the test shows.
    const MenuEventList strangers{MenuEvent{exitId + 1000, u"clicked"_s, QDBusVariant(0), 0},
                                  MenuEvent{INT_MIN, u"clicked"_s, QDBusVariant(0), 0}};
    // The first event is valid and the second is not; the group has to be refused as a whole, so
    // the valid click must not be reported either.
    const MenuEventList spoiled{MenuEvent{exitId, u"clicked"_s, QDBusVariant(0), 0},
                                MenuEvent{exitId, longName, QDBusVariant(0), 0}};
    QList<int> manyIds;
    for (int i = 0; i < 5000; ++i)
        manyIds << 0;

    struct Case {
        const char *what;
        QString method;
        // The variants' types make up the call's signature, so 0 and 0u are not interchangeable
        // here. With a wrong type the call would fail to match the method and bring a different
        // error from the one expected.
        QVariantList arguments;
    };
    const std::vector<Case> cases{
        {"a layout under an unknown parent", u"GetLayout"_s, {exitId + 1, -1, QStringList()}},
        {"a layout under a negative parent", u"GetLayout"_s, {-7, -1, QStringList()}},
        {"a layout under the smallest id", u"GetLayout"_s, {INT_MIN, 1, QStringList()}},
        {"a layout with a very long property name", u"GetLayout"_s, {0, -1, QStringList{longName}}},
        {"a layout with too many property names", u"GetLayout"_s, {0, -1, manyNames}},
        {"a click on an unknown id", u"Event"_s, {exitId + 1, u"clicked"_s, noData, 0u}},
        {"a click on the largest id", u"Event"_s, {INT_MAX, u"clicked"_s, noData, 0u}},
        {"a click with a very long event name", u"Event"_s, {exitId, longName, noData, 0u}},
        {"a group of too many clicks", u"EventGroup"_s, {QVariant::fromValue(manyEvents)}},
        {"a group of clicks on no item", u"EventGroup"_s, {QVariant::fromValue(strangers)}},
        {"a group with one bad event name", u"EventGroup"_s, {QVariant::fromValue(spoiled)}},
        {"a property of an unknown id", u"GetProperty"_s, {exitId + 1, u"label"_s}},
        {"an unknown property", u"GetProperty"_s, {exitId, u"icon-data"_s}},
        {"too many ids at once", u"GetGroupProperties"_s, {QVariant::fromValue(manyIds), QStringList()}},
        {"an unknown menu about to open", u"AboutToShow"_s, {-1}},
        {"only unknown menus about to open", u"AboutToShowGroup"_s, {QVariant::fromValue(QList<int>{-1, exitId + 1})}},
    };
    for (const Case &c : cases) {
        const QDBusMessage reply = askMenu(c.method, c.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << c.what;
        EXPECT_EQ(reply.errorName(), u"org.freedesktop.DBus.Error.InvalidArgs"_s) << c.what;
    }
    // Clicks are reported after the reply, so one that was wrongly accepted would show up only
    // once the queued events have run.
    kelmor::testing::drainEvents();
    EXPECT_EQ(clicked, QStringList());
    EXPECT_EQ(menuRequests, 0);
    // Reading the menu again shows that no refused request altered it: revision, ids and
    // properties have to be the same as before.
    const auto [after, afterRoot] = layout();
    EXPECT_EQ(after, revision);
    ASSERT_EQ(afterRoot.children.size(), root.children.size());
    for (qsizetype i = 0; i < root.children.size(); ++i) {
        EXPECT_EQ(afterRoot.children[i].id, root.children[i].id);
        EXPECT_EQ(afterRoot.children[i].properties, root.children[i].properties);
    }

    // The same kinds of request within bounds are answered: unknown ids are reported
    // beside the known ones.
    const QDBusMessage group = askMenu(u"EventGroup"_s, {QVariant::fromValue(MenuEventList{
                                                            MenuEvent{exitId, u"clicked"_s, QDBusVariant(0), 0},
                                                            MenuEvent{exitId + 1, u"clicked"_s, QDBusVariant(0), 0}})});
    ASSERT_EQ(group.type(), QDBusMessage::ReplyMessage) << group.errorMessage().toStdString();
    // The reply lists the ids that matched nothing, here just exitId + 1, while the click on
    // exitId in the same group is carried out.
    EXPECT_EQ(qdbus_cast<QList<int>>(group.arguments().value(0)), QList<int>{exitId + 1});
    ASSERT_TRUE(runUntil([this]() { return !clicked.isEmpty(); }));
    EXPECT_EQ(clicked, QStringList{u"exit_app"_s});
}

TEST_F(StatusNotifierTrayTest, FollowsTheWatcherAndGivesItsNameBackWhenHidden)
{
    makeTray();
    tray->setMenu(sampleMenu());
    tray->show();
    // No watcher yet: the item holds its name and waits.
    ASSERT_TRUE(runUntil([this]() {
        // The name is tested before the connection is used because interface() is null for a
        // connection that is not open. Asking the daemon shows that the name is really owned and
        // not merely chosen.
        return !tray->serviceName().isEmpty()
            && QDBusConnection(u"tray"_s).interface()->isServiceRegistered(tray->serviceName()).value();
    }));
    EXPECT_FALSE(tray->isAvailable());

    // A desktop whose watcher has no host yet gets the item, and the tray is not usable.
    watcher.withHost = false;
    ASSERT_TRUE(startWatcher());
    ASSERT_TRUE(runUntil([this]() { return !watcher.announced.empty(); }));
    EXPECT_EQ(watcher.announced.front().service, tray->serviceName());
    // Gives the tray time to learn that the watcher has no host; without this the check could pass
    // simply because no answer had come yet.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(tray->isAvailable());

    // Its host comes up and says so; the watcher goes away.
    watcher.withHost = true;
    // The fake does not emit this signal itself. withHost is changed before it is sent, so a tray
    // that reads the property again on hearing it finds true.
    m_desktop.send(QDBusMessage::createSignal(
        u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s, u"StatusNotifierHostRegistered"_s));
    ASSERT_TRUE(runUntil([this]() { return tray->isAvailable(); }));
    ASSERT_TRUE(stopWatcher());
    ASSERT_TRUE(runUntil([this]() { return !tray->isAvailable(); }));

    // Hidden, the item gives its name back; shown again, it comes back under a new one.
    const QString first = tray->serviceName();
    tray->hide();
    // Hiding clears the tray's own record at once, while the release on the bus takes a round trip
    // and is waited for next.
    EXPECT_TRUE(tray->serviceName().isEmpty());
    ASSERT_TRUE(runUntil([&]() { return !m_desktop.interface()->isServiceRegistered(first).value(); }));
    ASSERT_TRUE(startWatcher());
    tray->show();
    // The watcher's record still holds the first announcement, so a non-empty list proves nothing
    // here; the last entry has to carry the tray's current name.
    ASSERT_TRUE(runUntil([this]() {
        return !watcher.announced.empty() && watcher.announced.back().service == tray->serviceName()
            && tray->isAvailable();
    }));
    EXPECT_NE(tray->serviceName(), first);
    EXPECT_EQ(connects(), 1) << "one connection for the tray's life";
}

#include "status_notifier_tray_test.moc"
