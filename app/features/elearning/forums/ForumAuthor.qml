import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The author of a discussion or a post: the avatar and the name (both open the profile
// online) above the date. `entry` holds author, date, avatar and hasAvatar.
RowLayout {
    id: author

    property var entry: ({})
    property bool saved: false
    signal tapped()

    spacing: KelmMetrics.spaceMedium

    AbstractButton {
        objectName: "authorButton"
        Layout.fillWidth: true
        focusPolicy: author.saved ? Qt.NoFocus : Qt.StrongFocus
        enabled: !author.saved
        Accessible.name: author.entry.author || ""
        onClicked: author.tapped()
        // Left, it lets its card keep the keyboard: arrows coming back to the card land on
        // the card, where Enter opens it, not on this button.
        onActiveFocusChanged: if (!activeFocus) focus = false
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: KelmFocusRing { shown: parent.visualFocus; gap: 2 }
        contentItem: RowLayout {
            spacing: KelmMetrics.spaceMedium
            Item {
                implicitWidth: 40 // the author's avatar
                implicitHeight: 40
                PersonAvatar {
                    anchors.fill: parent
                    // Saved copies keep an empty circle for a picture they never load.
                    visible: !author.entry.hasAvatar || !author.saved
                    source: author.entry.avatar || ""
                    name: author.entry.author || ""
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    visible: author.entry.hasAvatar && author.saved
                    color: KelmPalette.blueSoft
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    objectName: "authorName"
                    Layout.fillWidth: true
                    text: author.entry.author || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                    font.weight: 700
                }
                Label {
                    objectName: "entryDate"
                    visible: text.length > 0
                    text: author.entry.date || ""
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                }
            }
        }
    }
}
