import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One line of the messenger's lists: the avatar, the name in bold and a second line;
// at the end either the unread count or what `trailing` puts there.
ItemDelegate {
    id: row

    property string name
    property url avatar
    property bool online: false
    property string subtitle
    property bool subtitleItalic: false
    property bool subtitleStrong: false
    property int subtitleLines: 2
    property int unread: 0
    property alias trailing: trailingSlot.data
    property bool current: false

    padding: KelmMetrics.spaceMedium
    leftPadding: KelmMetrics.spaceLarge
    rightPadding: KelmMetrics.spaceLarge
    focusPolicy: Qt.StrongFocus
    Accessible.name: name
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        color: row.hovered ? KelmPalette.surfaceLow : KelmPalette.background
        // The thin divider under the row, from where the text starts.
        Rectangle {
            anchors.bottom: parent.bottom
            anchors.right: parent.right
            width: parent.width - 72 // the avatar's column
            height: 1
            color: KelmPalette.line
        }
        KelmFocusRing { shown: row.visualFocus || row.current; gap: -2; radius: KelmMetrics.radiusMedium }
    }
    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMedium
        PersonAvatar {
            objectName: "rowAvatar"
            Layout.preferredWidth: KelmMetrics.controlHeight
            Layout.preferredHeight: KelmMetrics.controlHeight
            source: row.avatar
            name: row.name
            online: row.online
            dotSize: KelmMetrics.spaceMediumPlus
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "rowName"
                Layout.fillWidth: true
                text: row.name
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBodyLarge - 1 // the list's name size
                font.weight: 700
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Label {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                visible: text !== ""
                text: row.subtitle
                color: row.subtitleStrong ? KelmPalette.ink : KelmPalette.muted
                font.pixelSize: KelmMetrics.fontBody - 1 // the preview's size
                font.weight: row.subtitleStrong ? 600 : 400
                font.italic: row.subtitleItalic
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: row.subtitleLines
            }
        }
        Rectangle {
            objectName: "unreadBadge"
            visible: row.unread > 0
            Layout.preferredWidth: Math.max(KelmMetrics.iconSize, unreadCount.implicitWidth + KelmMetrics.spaceSmall)
            Layout.preferredHeight: KelmMetrics.iconSize
            radius: height / 2
            color: KelmPalette.blue
            Label {
                id: unreadCount
                anchors.centerIn: parent
                text: row.unread
                color: KelmPalette.onBlue
                font.pixelSize: KelmMetrics.fontLabel
                font.weight: 700
            }
        }
        Item {
            id: trailingSlot
            visible: children.length > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
