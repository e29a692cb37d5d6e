import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The offline status row at the top of a teacher screen's content: online or saved data,
// the sign-in, the queue. It opens the offline screen; with any repository but the
// offline one it takes no space.
ItemDelegate {
    id: banner
    objectName: "teacherOfflineBanner"

    required property TeacherOfflineBannerController controller

    visible: controller.shown
    implicitHeight: visible ? implicitContentHeight + topPadding + bottomPadding : 0
    focusPolicy: Qt.StrongFocus
    padding: KelmMetrics.spaceMedium
    leftPadding: KelmMetrics.spaceLarge
    rightPadding: KelmMetrics.spaceMedium
    Accessible.role: Accessible.Button
    Accessible.name: controller.title
    Accessible.description: controller.subtitle
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: controller.open()

    background: Rectangle {
        color: banner.down || banner.hovered ? TeacherTheme.primaryContainer : TeacherTheme.surface
        radius: TeacherTheme.cardRadius
        border.width: 1
        border.color: TeacherTheme.outlineLight
        KelmFocusRing {
            shown: banner.visualFocus
            radius: TeacherTheme.cardRadius
            ringColor: TeacherTheme.focusRing
        }
    }

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMedium
        TeacherIcon {
            objectName: "teacherOfflineIcon"
            property string iconName: banner.controller.icon
            name: iconName
            color: iconName === "info" ? TeacherTheme.primary : TeacherTheme.secondaryText
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Text {
                objectName: "teacherOfflineTitle"
                Layout.fillWidth: true
                text: banner.controller.title
                font: TeacherTheme.fonts.titleSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "teacherOfflineSubtitle"
                Layout.fillWidth: true
                visible: text !== ""
                text: banner.controller.subtitle
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        TeacherIcon {
            name: "chevron"
            color: TeacherTheme.secondaryText
        }
    }
}
