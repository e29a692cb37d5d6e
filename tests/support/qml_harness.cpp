#include "support/qml_harness.h"

#include "core/theme/kelm_motion.h"
#include "support/run_task.h"

#include <kelmor/engine/view_controller.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace kelmor::testing {

namespace {

// The harnesses alive: a QML warning goes to each.
std::vector<QmlHarness *> &liveHarnesses()
{
    static std::vector<QmlHarness *> harnesses;
    return harnesses;
}

// The handler that was there before the first harness put its own in.
QtMessageHandler s_previousHandler = nullptr;

// The log categories in which QML and Qt Quick report: "qml" and "js" (console.warn,
// messages of the engine itself), "qt.qml.*" and "qt.quick.*".
bool isQmlCategory(const char *category)
{
    const QByteArray name(category ? category : "");
    return name == "qml" || name == "js" || name.startsWith("qt.qml") || name.startsWith("qt.quick");
}

} // namespace

QmlHarness::QmlHarness(int width, int height, Window shown)
    : m_engine(std::make_unique<QQmlEngine>())
    , m_window(std::make_unique<QQuickWindow>())
{
    if (liveHarnesses().empty())
        s_previousHandler = qInstallMessageHandler(&QmlHarness::handleMessage);
    liveHarnesses().push_back(this);
    // The engine's own warnings come by signal (and go on to the message log, in the
    // "default" category, where the handler leaves them: each is counted once).
    QObject::connect(m_engine.get(), &QQmlEngine::warnings, m_engine.get(), [this](const QList<QQmlError> &list) {
        for (const QQmlError &error : list)
            m_warnings << error.toString();
    });
    m_engine->addImportPath(QString::fromLatin1(engine::kQmlModuleImportPath));
    // Each frame shown is looked over for Material ripples.
    QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, m_window.get(), [this] {
        for (const QString &holder : materialRipples(m_window->contentItem())) {
            const QString warning = QStringLiteral("a Material ripple in ") + holder;
            if (!m_warnings.contains(warning))
                m_warnings << warning;
        }
    });
    m_window->resize(width, height);
    if (shown == Window::hidden)
        return;
    m_window->show();
    (void)QTest::qWaitForWindowExposed(m_window.get());
}

QmlHarness::~QmlHarness()
{
    delete m_root;
    m_root = nullptr;
    m_window.reset();
    m_engine.reset();
    auto &harnesses = liveHarnesses();
    harnesses.erase(std::remove(harnesses.begin(), harnesses.end(), this), harnesses.end());
    if (harnesses.empty()) {
        // The previous handler goes back unless someone installed one after the
        // harness's (and will put the harness's back when done).
        const QtMessageHandler current = qInstallMessageHandler(s_previousHandler);
        if (current != &QmlHarness::handleMessage)
            qInstallMessageHandler(current);
    }
    reportWarnings();
}

QStringList QmlHarness::takeWarnings()
{
    return std::exchange(m_warnings, {});
}

void QmlHarness::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && isQmlCategory(context.category)) {
        for (QmlHarness *harness : liveHarnesses())
            harness->m_warnings << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
    }
    if (s_previousHandler)
        s_previousHandler(type, context, message);
    else
        std::fputs((message + u'\n').toLocal8Bit().constData(), stderr);
}

void QmlHarness::reportWarnings()
{
    if (m_warnings.isEmpty())
        return;
    ADD_FAILURE() << "QML warnings:\n  " << m_warnings.join(QStringLiteral("\n  ")).toStdString();
    m_warnings.clear();
}

QQuickItem *QmlHarness::load(const QString &file, const QVariantMap &initialProperties)
{
    const QUrl url = file.contains(u':') ? QUrl(file)
                                         : QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/") + file);
    QQmlComponent component(m_engine.get(), url);
    if (!component.isReady()) { // creating from a broken component crashes in Qt 6.4
        m_errors = component.errorString();
        return nullptr;
    }
    QObject *object = component.createWithInitialProperties(initialProperties);
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        m_errors = component.errorString();
        delete object;
        return nullptr;
    }
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParentItem(m_window->contentItem());
    if (item->width() <= 0)
        item->setWidth(m_window->width());
    if (item->height() <= 0)
        item->setHeight(m_window->height());
    m_root = item;
    return item;
}

QQuickItem *QmlHarness::find(const QString &objectName) const
{
    if (!m_root)
        return nullptr;
    if (m_root->objectName() == objectName)
        return m_root;
    if (auto *child = m_root->findChild<QQuickItem *>(objectName))
        return child;
    // Delegates of repeaters and views belong to the item tree only.
    return findInItemTree(m_root, objectName);
}

bool QmlHarness::waitOpened(const QString &objectName) const
{
    // A popup is no item: it hangs in the object tree of the page that declares it.
    QObject *popup = m_root ? m_root->findChild<QObject *>(objectName) : nullptr;
    if (!popup || popup->metaObject()->indexOfProperty("opened") < 0)
        return false;
    return runUntil([popup] { return popup->property("opened").toBool(); });
}

QStringList QmlHarness::materialRipples(QQuickItem *root)
{
    QStringList holders;
    if (!root)
        return holders;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        QStringList found;
        if (child->inherits("QQuickMaterialRipple") && child->isVisible()) {
            // The ripple lies in its control's background or indicator.
            QQuickItem *control = child->parentItem()->parentItem() ? child->parentItem()->parentItem() : child->parentItem();
            QString place;
            for (QQuickItem *up = control; up && place.isEmpty(); up = up->parentItem())
                place = up->objectName();
            found << QString::fromLatin1(control->metaObject()->className()) + QStringLiteral(" in ") + place;
        } else {
            found = materialRipples(child);
        }
        for (const QString &holder : std::as_const(found)) {
            if (!holders.contains(holder))
                holders << holder;
        }
    }
    return holders;
}

QQuickItem *QmlHarness::findInItemTree(QQuickItem *item, const QString &objectName)
{
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (child->objectName() == objectName)
            return child;
        if (QQuickItem *found = findInItemTree(child, objectName))
            return found;
    }
    return nullptr;
}

void QmlHarness::reduceMotion() const
{
    auto *motion = m_engine->singletonInstance<KelmMotion *>(qmlTypeId("Kelmor", 1, 0, "KelmMotion"));
    ASSERT_NE(motion, nullptr);
    motion->setReduced(true);
}

QImage QmlHarness::grab() const
{
    return m_window->grabWindow();
}

QImage QmlHarness::grabPainted() const
{
    constexpr int kMostFrames = 8;
    QImage last = grab();
    for (int frame = 0; frame < kMostFrames; ++frame) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QImage next = grab();
        if (next == last)
            return next;
        last = std::move(next);
    }
    return last;
}

} // namespace kelmor::testing
