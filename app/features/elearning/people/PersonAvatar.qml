import QtQuick
import QtQuick.Controls
import Kelmor

// A round picture of a Moodle user: the picture when there is one, else the initial of
// the name on the brand's soft colour; a green dot at the lower right while online.
Item {
    id: avatar

    property url source: ""
    property string name: ""
    property bool online: false
    property real dotSize: width * 0.25

    implicitWidth: KelmMetrics.controlHeight
    implicitHeight: implicitWidth

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: KelmPalette.blueSoft
        clip: true
        Label {
            objectName: "avatarInitial"
            anchors.centerIn: parent
            visible: picture.status !== Image.Ready
            text: avatar.name.trim().length > 0 ? avatar.name.trim().charAt(0).toUpperCase() : "?"
            color: KelmPalette.blueText
            font.family: KelmTheme.fontFamily
            font.pixelSize: avatar.width * 0.42 // scales with the avatar
            font.weight: 700
        }
        Image {
            id: picture
            objectName: "avatarPicture"
            anchors.fill: parent
            source: avatar.source
            sourceSize.width: avatar.width * 2
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            visible: status === Image.Ready
        }
    }
    Rectangle {
        objectName: "onlineDot"
        visible: avatar.online
        width: avatar.dotSize
        height: width
        radius: width / 2
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: KelmPalette.green
        border.color: KelmPalette.background
        border.width: 2
    }
}
