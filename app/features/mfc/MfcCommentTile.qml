import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One comment of a service-centre application: its author, the author's post, when it
// was sent, whether the system wrote it, its text and a button per attachment.
ColumnLayout {
    id: tile

    // {author, post, date, system, text, files}; a file is {label, enabled}.
    required property var comment
    // The attachment's button was pressed.
    signal download(int fileIndex)

    spacing: KelmMetrics.spaceTiny

    Label {
        objectName: "mfcCommentAuthor"
        Layout.fillWidth: true
        text: tile.comment.author
        color: KelmPalette.ink
        font: KelmTheme.fonts.titleSmall
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "mfcCommentPost"
        Layout.fillWidth: true
        visible: text !== ""
        text: tile.comment.post
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodySmall
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "mfcCommentDate"
        Layout.fillWidth: true
        visible: text !== ""
        text: tile.comment.date
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodySmall
    }
    Label {
        objectName: "mfcCommentSystem"
        Layout.fillWidth: true
        visible: tile.comment.system
        text: "Системное сообщение"
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodySmall
    }
    Label {
        objectName: "mfcCommentText"
        Layout.fillWidth: true
        Layout.topMargin: KelmMetrics.spaceTiny
        visible: text !== ""
        text: tile.comment.text
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyMedium
        wrapMode: Text.Wrap
    }
    Repeater {
        model: tile.comment.files
        AbstractButton {
            id: attachment
            required property var modelData
            required property int index
            objectName: "mfcAttachment" + index
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            implicitWidth: attachmentRow.implicitWidth + leftPadding + rightPadding
            implicitHeight: KelmMetrics.compactControlHeight
            leftPadding: KelmMetrics.spaceSmall
            rightPadding: KelmMetrics.spaceMedium
            enabled: modelData.enabled
            focusPolicy: Qt.StrongFocus
            text: modelData.label
            Accessible.name: text
            onClicked: tile.download(index)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            background: Item {
                Rectangle {
                    anchors.fill: parent
                    radius: KelmMetrics.radiusLarge
                    color: KelmPalette.blueText
                    opacity: attachment.down ? 0.12 : attachment.hovered ? 0.08 : 0
                }
                KelmFocusRing {
                    shown: attachment.visualFocus
                    radius: KelmMetrics.radiusLarge + gap
                }
            }
            contentItem: RowLayout {
                id: attachmentRow
                spacing: KelmMetrics.spaceXSmall
                opacity: attachment.enabled ? 1 : 0.38
                MfcIcon {
                    Layout.preferredWidth: KelmMetrics.smallIconSize
                    Layout.preferredHeight: KelmMetrics.smallIconSize
                    name: "attach_file"
                    color: KelmPalette.blueText
                }
                Label {
                    objectName: "mfcAttachmentLabel"
                    Layout.fillWidth: true
                    text: attachment.text
                    color: KelmPalette.blueText
                    font: KelmTheme.fonts.labelLarge
                    elide: Text.ElideMiddle
                }
            }
        }
    }
}
