// The yardstick of the start-up benchmark: a bare Qt Quick Controls Material window of
// the application's size, nothing else. Reports its first frame (startup_probe.h).
//
// With --login-form it also makes a plain Material login form (two text fields, a
// switch, two buttons and three lines of text) once its first frame is drawn, and
// reports the frame that draws it: the least any login screen built with Qt Quick
// Controls can cost after a first frame, with no other work and no other frame before it.

#include "startup_probe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <memory>

namespace {

constexpr char kWindow[] = "import QtQuick\nimport QtQuick.Controls\n"
                           "ApplicationWindow { width: 480; height: 854; visible: true; title: \"Кельмор\" }";

constexpr char kLoginForm[] = R"(import QtQuick
import QtQuick.Controls
Item {
    objectName: "loginScreen"
    anchors.fill: parent
    Column {
        anchors.centerIn: parent
        width: 400
        spacing: 12
        Label { text: "Кельмор"; font.pixelSize: 32; font.bold: true }
        Label { text: "Личное пространство студента" }
        TextField { width: parent.width; placeholderText: "Логин" }
        TextField { width: parent.width; placeholderText: "Пароль"; echoMode: TextInput.Password }
        Switch { text: "Запомнить вход"; checked: true }
        Button { width: parent.width; text: "Войти"; highlighted: true }
        Button { flat: true; text: "Рабочее пространство преподавателя" }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    const bool loginForm = QCoreApplication::arguments().contains(QStringLiteral("--login-form"));
    kelmor::bench::installStartupProbe(loginForm);
    QQmlApplicationEngine engine;
    engine.loadData(kWindow);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (loginForm && window) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [&engine, window, connection]() {
                QObject::disconnect(*connection);
                QQmlComponent form(&engine);
                form.setData(kLoginForm, QUrl());
                auto *item = qobject_cast<QQuickItem *>(form.create());
                if (!item)
                    return;
                item->setParentItem(window->contentItem());
                item->setParent(window->contentItem());
            },
            Qt::QueuedConnection);
    }
    return QGuiApplication::exec();
}
