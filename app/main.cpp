#include "app_entry.h"

#include "core/logging/log.h"
#include "core/logging/sensitive_data_redactor.h"

#include <kelmor/engine/engine.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kelmor {

int runApplication(engine::Engine &engine, const QStringList &arguments)
{
    Q_UNUSED(arguments)
    configureSecureDebugLogging();

    QQmlComponent component(engine.qmlEngine(),
                            QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/KelmorApp.qml")));
    QObject *created = component.create();
    auto *root = qobject_cast<QQuickItem *>(created);
    if (!root) {
        qCWarning(lcApp) << "root view failed to load:" << component.errorString();
        delete created;
        return 1;
    }
    QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
    root->setParentItem(engine.rootItem());
    root->setParent(engine.rootItem());

    if (QQuickWindow *window = engine.window())
        window->setTitle(QString::fromUtf16(kWindowTitle));
    engine.setRootScene(root);
    return 0;
}

} // namespace kelmor

extern "C" Q_DECL_EXPORT int kelmor_app_main(kelmor::engine::Engine *engine,
                                             const QStringList *arguments)
{
    if (!engine)
        return 1;
    return kelmor::runApplication(*engine, arguments ? *arguments : QStringList{});
}
