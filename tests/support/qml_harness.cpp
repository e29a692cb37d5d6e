#include "support/qml_harness.h"

#include <kelmor/engine/view_controller.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kelmor::testing {

QmlHarness::QmlHarness(int width, int height, Window shown)
    : m_engine(std::make_unique<QQmlEngine>())
    , m_window(std::make_unique<QQuickWindow>())
{
    m_engine->addImportPath(QString::fromLatin1(engine::kQmlModuleImportPath));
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

QImage QmlHarness::grab() const
{
    return m_window->grabWindow();
}

} // namespace kelmor::testing
