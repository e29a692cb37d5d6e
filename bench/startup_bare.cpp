// The yardstick of the start-up benchmark: a bare Qt Quick Controls Material window of
// the application's size, nothing else. Reports its first frame (startup_probe.h).

#include "startup_probe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char **argv)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    kelmor::bench::installStartupProbe(false);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 480; height: 854; visible: true; title: \"Кельмор\" }");
    return QGuiApplication::exec();
}
