import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The app bar of a teacher page: the page background, a back button and the title in
// title medium, 68 high.
Rectangle {
    id: bar
    objectName: "teacherAppBar"

    property string title
    // Shown in the title's place when set (the entry's brand mark).
    property Component titleComponent: null
    property bool canGoBack: true
    default property alias actions: trailing.data

    signal back()

    implicitHeight: TeacherTheme.appBarHeight
    color: TeacherTheme.background

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: KelmMetrics.spaceSmall
        anchors.rightMargin: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceSmall
        ToolButton {
            id: backButton
            objectName: "backButton"
            visible: bar.canGoBack
            focusPolicy: Qt.StrongFocus
            implicitWidth: TeacherTheme.iconButtonSize
            implicitHeight: TeacherTheme.iconButtonSize
            Accessible.name: "Назад"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: bar.back()
            contentItem: TeacherIcon {
                name: "chevron"
                rotation: 180
            }
            background: Rectangle {
                radius: height / 2
                color: backButton.hovered ? TeacherTheme.primaryContainer : "transparent"
                KelmFocusRing {
                    shown: backButton.visualFocus
                    radius: height / 2
                    ringColor: TeacherTheme.focusRing
                }
            }
        }
        Loader {
            Layout.fillWidth: true
            visible: active
            active: bar.titleComponent !== null
            sourceComponent: bar.titleComponent
        }
        Text {
            objectName: "appBarTitle"
            Layout.fillWidth: true
            visible: bar.titleComponent === null
            text: bar.title
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            elide: Text.ElideRight
        }
        Row {
            id: trailing
            spacing: KelmMetrics.spaceSmall
        }
    }
}
