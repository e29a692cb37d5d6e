#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

namespace theme_mode_qml {
Q_NAMESPACE
QML_NAMED_ELEMENT(ThemeMode)

// The appearance the user asked for: follow the system, or always light or dark.
enum class ThemeMode { System, Light, Dark };
Q_ENUM_NS(ThemeMode)
} // namespace theme_mode_qml

using theme_mode_qml::ThemeMode;

} // namespace kelmor
