import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A teacher of a course: the Moodle picture (or the name's initial) and the name. A tap
// opens the teacher's profile, or the lookup by name when the Moodle user id is unknown.
AbstractButton {
    id: chip
    objectName: "teacherChip"

    property string name
    // 0 for none.
    property var userId: 0
    property EosBridgeModel bridge: null

    TeacherChipController {
        id: logic
        bridge: chip.bridge
        name: chip.name
        userId: chip.userId || 0
    }

    focusPolicy: Qt.StrongFocus
    leftPadding: KelmMetrics.spaceTiny
    rightPadding: KelmMetrics.spaceSmallPlus
    topPadding: KelmMetrics.spaceTiny
    bottomPadding: KelmMetrics.spaceTiny
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: name

    onClicked: logic.open()
    Keys.onReturnPressed: logic.open()
    Keys.onEnterPressed: logic.open()

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceXSmall
        Rectangle {
            id: avatar
            objectName: "teacherAvatar"
            Layout.preferredWidth: KelmMetrics.iconSize
            Layout.preferredHeight: KelmMetrics.iconSize
            radius: width / 2
            color: KelmPalette.blueSoft
            clip: true
            Label {
                objectName: "teacherInitial"
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                text: logic.initial
                color: KelmPalette.blueText
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontLabel
                font.weight: 700
            }
            Image {
                id: picture
                objectName: "teacherPicture"
                anchors.fill: parent
                source: logic.avatarSource
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                visible: status === Image.Ready
            }
        }
        Label {
            objectName: "teacherName"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: chip.name
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodySmall
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        radius: height / 2
        color: KelmPalette.background
        KelmFocusRing { shown: chip.visualFocus; radius: parent.radius + gap }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KelmPalette.blueText
            opacity: chip.down ? 0.10 : chip.hovered ? 0.05 : 0
        }
    }
}
