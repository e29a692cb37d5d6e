pragma Singleton
import QtQuick

QtObject {
    readonly property real heroPadding: 22
}
