import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The root view. Shows the application's name and progress while start-up runs.
Item {
    id: root
    objectName: "kelmorApp"
    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: "#F6F7FB"
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 24

        Label {
            objectName: "appTitle"
            Layout.alignment: Qt.AlignHCenter
            text: "Кельмор"
            font.pixelSize: 32
            font.weight: Font.DemiBold
            color: "#1B1F2A"
        }

        BusyIndicator {
            objectName: "startupProgress"
            Layout.alignment: Qt.AlignHCenter
            running: true
        }
    }
}
