import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The scan of a new achievement on the create-achievement form. Stateless: the form
// passes everything in. Nothing chosen: one pick button. A file chosen: its name, size and
// what happens to it before upload, with remove and replace; while busy, a progress bar.
// `onPick` / `onRemove` are functions, or null to disable the buttons that use them.
Item {
    id: card

    property var fileName: null
    property var fileSize: null
    property var onPick: null
    property var onRemove: null
    property bool busy: false
    property var progress: null
    property var progressLabel: null

    readonly property bool chosen: fileName !== null && fileName !== undefined
    readonly property bool measured: progress !== null && progress !== undefined
    readonly property string stateText: PortfolioTexts.fileState(fileSize, busy, progressLabel)

    implicitWidth: chosen ? frame.implicitWidth : pickButton.implicitWidth
    implicitHeight: chosen ? frame.implicitHeight : pickButton.implicitHeight

    KelmButton {
        id: pickButton
        objectName: "pickPdfButton"
        visible: !card.chosen
        width: parent.width
        kind: "outlined"
        text: "PDF  ·  Выбрать PDF-файл"
        enabled: !card.busy && card.onPick !== null && card.onPick !== undefined
        onClicked: card.onPick()
    }

    KelmCard {
        id: frame
        objectName: "pickedFileCard"
        visible: card.chosen
        width: parent.width
        contentPadding: KelmMetrics.spaceMedium

        ColumnLayout {
            width: parent.width
            spacing: KelmMetrics.spaceSmall

            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmallPlus

                Rectangle {
                    Layout.alignment: Qt.AlignTop
                    implicitWidth: KelmMetrics.iconSize + KelmMetrics.spaceSmall
                    implicitHeight: KelmMetrics.iconSize + KelmMetrics.spaceSmall
                    radius: KelmMetrics.radiusSmall
                    color: KelmPalette.blueSoft
                    Label {
                        anchors.centerIn: parent
                        text: "PDF"
                        color: KelmPalette.blueText
                        font.pixelSize: KelmMetrics.fontCaption
                        font.weight: 700
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceTiny
                    Label {
                        objectName: "pickedFileName"
                        Layout.fillWidth: true
                        text: card.chosen ? card.fileName : ""
                        color: KelmPalette.ink
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: 700
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "pickedFileSizeLine"
                        Layout.fillWidth: true
                        text: PortfolioTexts.fileSize(card.fileSize) + " · " + card.stateText
                        color: PortfolioTexts.announcesCompression(card.fileSize, card.busy) ? KelmPalette.violet
                                                                                              : KelmPalette.muted
                        font.pixelSize: KelmMetrics.fontLabel
                        wrapMode: Text.Wrap
                    }
                }

                KelmButton {
                    id: removeButton
                    objectName: "removeFileButton"
                    Layout.alignment: Qt.AlignTop
                    kind: "text"
                    text: "✕"
                    Accessible.name: "Убрать файл"
                    enabled: !card.busy && card.onRemove !== null && card.onRemove !== undefined
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.text: "Убрать файл"
                    onClicked: card.onRemove()
                }
            }

            KelmProgressBar {
                objectName: "fileProgressBar"
                visible: card.busy
                Layout.fillWidth: true
                from: 0
                to: 1
                indeterminate: card.busy && !card.measured
                value: card.measured ? Math.max(0, Math.min(1, card.progress)) : 0
            }

            Label {
                objectName: "fileProgressText"
                visible: card.busy
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: PortfolioTexts.progressText(card.progress, card.stateText)
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontLabel
                wrapMode: Text.Wrap
            }

            KelmButton {
                objectName: "replaceFileButton"
                visible: !card.busy
                kind: "text"
                text: "⇄  Заменить файл"
                enabled: card.onPick !== null && card.onPick !== undefined
                onClicked: card.onPick()
            }
        }
    }
}
