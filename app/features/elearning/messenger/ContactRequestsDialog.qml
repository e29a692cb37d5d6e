import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Запросы в контакты": who asked to become the student's contact, each with accept and
// decline; redrawn from the messenger's list after each answer.
KelmDialog {
    id: dialog
    objectName: "contactRequestsDialog"

    required property MessengerDashboardController controller

    parent: Overlay.overlay
    title: "Запросы в контакты"
    width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 420)
    focus: true
    onOpened: (requests.count > 0 ? requests : closeButton).forceActiveFocus()

    contentItem: Item {
        implicitHeight: dialog.controller.contactRequests.length === 0 ? 100 // the empty box's height
                                                                       : Math.min(requests.contentHeight, 320)
        Label {
            objectName: "noRequests"
            anchors.centerIn: parent
            visible: dialog.controller.contactRequests.length === 0
            text: "Нет входящих запросов"
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyLarge
        }
        ListView {
            id: requests
            objectName: "requestList"
            anchors.fill: parent
            clip: true
            model: dialog.controller.contactRequests
            spacing: KelmMetrics.spaceSmall
            keyNavigationEnabled: false
            delegate: RowLayout {
                id: request
                required property var modelData
                required property int index
                objectName: "request" + index
                width: requests.width
                spacing: KelmMetrics.spaceSmall
                PersonAvatar {
                    Layout.preferredWidth: KelmMetrics.compactControlHeight
                    Layout.preferredHeight: KelmMetrics.compactControlHeight
                    source: request.modelData.avatar
                    name: request.modelData.name
                }
                Label {
                    Layout.fillWidth: true
                    text: request.modelData.name
                    color: KelmPalette.ink
                    font.weight: 700
                    wrapMode: Text.Wrap
                }
                RoundGlyphButton {
                    objectName: "acceptButton"
                    glyph: "✓"
                    tip: "Принять"
                    glyphColor: KelmPalette.green
                    fill: "transparent"
                    pressedFill: KelmPalette.greenSoft
                    onClicked: dialog.controller.acceptRequest(request.index)
                }
                RoundGlyphButton {
                    objectName: "declineButton"
                    glyph: "✕"
                    tip: "Отклонить"
                    glyphColor: KelmPalette.red
                    fill: "transparent"
                    pressedFill: KelmPalette.redSoft
                    onClicked: dialog.controller.declineRequest(request.index)
                }
            }
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        KelmButton {
            id: closeButton
            objectName: "closeButton"
            kind: "text"
            text: "Закрыть"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
