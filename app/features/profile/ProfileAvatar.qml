import QtQuick
import QtQuick.Controls
import Kelmor

// The profile's avatar in its 148 × 148 box: the stored picture or the trusted photo
// address (a spinner while it loads), both as a circle of radius 60; otherwise, and when
// the picture fails, the placeholder, which asks for the photo again by a tap, Enter or
// Space. The long presses into the diagnostics exist only where the build allows them.
Item {
    id: avatar
    objectName: "profileAvatar"

    required property ProfileController controller
    // The circle's radius.
    readonly property real radius: 60

    implicitWidth: 148 // the avatar's box
    implicitHeight: 148

    readonly property bool hasSource: controller.avatarKind !== "placeholder"
    readonly property bool failed: photo.status === Image.Error
    readonly property bool showsPlaceholder: !hasSource || failed

    Image {
        id: photo
        objectName: "avatarPhoto"
        anchors.centerIn: parent
        width: 2 * avatar.radius
        height: width
        visible: avatar.hasSource && status === Image.Ready
        source: avatar.controller.avatarSource
        sourceSize.width: width
        sourceSize.height: height
        asynchronous: true
        cache: false
        fillMode: Image.PreserveAspectCrop
    }

    KelmBusyIndicator {
        objectName: "avatarProgress"
        anchors.centerIn: parent
        visible: avatar.hasSource && photo.status === Image.Loading
        running: visible
    }

    MouseArea {
        objectName: "avatarPressArea"
        anchors.fill: photo
        enabled: photo.visible && (avatar.controller.rawJsonAllowed
                                   || (avatar.controller.troubleshooterAllowed && avatar.controller.avatarKind === "address"))
        onPressAndHold: {
            if (avatar.controller.troubleshooterAllowed && avatar.controller.avatarKind === "address")
                avatar.controller.openTroubleshooter()
            else
                avatar.controller.requestRawJson()
        }
    }

    AbstractButton {
        id: placeholder
        objectName: "avatarPlaceholder"
        anchors.centerIn: parent
        width: 2 * avatar.radius
        height: width
        visible: avatar.showsPlaceholder
        focusPolicy: Qt.StrongFocus
        activeFocusOnTab: visible
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: "Повторить загрузку фото"
        ToolTip.visible: hovered || visualFocus
        ToolTip.text: "Повторить загрузку фото"
        onClicked: avatar.controller.retryPhoto()
        onPressAndHold: {
            if (avatar.controller.rawJsonAllowed)
                avatar.controller.requestRawJson()
        }
        Keys.onReturnPressed: avatar.controller.retryPhoto()
        Keys.onEnterPressed: avatar.controller.retryPhoto()

        background: Rectangle {
            radius: avatar.radius
            color: KelmPalette.heroChip
            antialiasing: true
            opacity: placeholder.hovered ? 0.85 : 1
            KelmFocusRing { shown: placeholder.visualFocus; radius: parent.radius + gap; border.color: KelmPalette.onBlue }
        }
        contentItem: Item {
            RecordIcon {
                anchors.centerIn: parent
                width: avatar.radius
                height: width
                name: "person"
                color: KelmPalette.onBlue
            }
        }
    }
}
