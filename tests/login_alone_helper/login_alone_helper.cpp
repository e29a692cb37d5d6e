// Loads one QML type of the application module (the first argument, "LoginScreen" or
// another) in a fresh process with the program's style chosen, draws it in an offscreen
// window and prints each shared object that doing so mapped: "mapped <path>" lines, then
// "drawn". The login screen's test reads from them whether Qt Quick Controls was loaded.

#include "features/auth/login_controller.h"

#include <kelmor/engine/view_controller.h>

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>

#include <cstdio>
#include <memory>

namespace {

// The files mapped into the process, from /proc/self/maps.
QSet<QString> mappedFiles()
{
    QSet<QString> files;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.insert(QString::fromLocal8Bit(line.mid(slash)));
    }
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    // The style the program chooses: a file that imports Qt Quick Controls loads it.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QString type = QString::fromLocal8Bit(argv[1]);
    if (!QFile::exists(QStringLiteral("/proc/self/maps"))) {
        std::puts("no maps");
        return 3;
    }
    const QSet<QString> before = mappedFiles();

    QQmlEngine engine;
    engine.addImportPath(QString::fromLatin1(kelmor::engine::kQmlModuleImportPath));
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/") + type + QStringLiteral(".qml")));
    if (!component.isReady()) {
        std::printf("error %s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto controller = std::make_unique<kelmor::LoginController>(kelmor::LoginController::Dependencies{});
    QVariantMap properties;
    if (type == QStringLiteral("LoginScreen"))
        properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller.get()));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    if (!item) {
        std::printf("error %s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(480, 854);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(480, 854));
    window.show();
    if (window.grabWindow().isNull()) {
        std::puts("error nothing drawn");
        return 1;
    }
    for (const QString &file : mappedFiles() - before)
        std::printf("mapped %s\n", qPrintable(file));
    std::puts("drawn");
    return 0;
}
