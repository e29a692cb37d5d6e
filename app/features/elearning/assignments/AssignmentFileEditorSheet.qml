import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Изменить файлы": the choices for the answer's files, the saved files with their delete
// buttons, the files marked for removal and the explanation of what a save will do. Shown
// while `editor` is set; closing it any other way than by a choice gives no result.
KelmSheet {
    id: sheet

    property AssignmentFileEditor editor
    readonly property var view: editor ? editor.view : ({})

    objectName: "fileEditorSheet"
    focus: true
    height: Math.min(implicitContentHeight + topPadding + bottomPadding, parent ? parent.height * 0.92 : 600)

    onEditorChanged: editor ? open() : close()
    onClosed: if (editor && editor.open) editor.cancel()
    onOpened: Qt.callLater(() => {
        const first = choices.count > 0 ? choices.itemAt(0) : null
        if (first)
            first.forceActiveFocus()
        else
            sheet.contentItem.nextItemInFocusChain(true).forceActiveFocus()
    })

    component PlainRow: RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: KelmMetrics.spaceXLarge
        Layout.rightMargin: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceMedium
    }

    contentItem: Flickable {
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: KelmMetrics.spaceSmall

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: KelmMetrics.sheetHandleWidth
                height: KelmMetrics.sheetHandleHeight
                radius: height / 2
                color: KelmPalette.outline
            }
            Label {
                objectName: "fileEditorTitle"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                text: sheet.view.title || ""
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleMedium
            }
            Label {
                objectName: "fileEditorTeam"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                visible: text !== ""
                text: sheet.view.team || ""
                color: KelmPalette.muted
                wrapMode: Text.Wrap
            }
            Repeater {
                id: choices
                model: sheet.view.choices || []
                delegate: MoodleSheetAction {
                    required property var modelData
                    objectName: "fileEditorChoice_" + modelData.action
                    glyph: ["download", "refresh", "cloud_off"][modelData.action] || "file"
                    text: modelData.title
                    subtitle: modelData.subtitle
                    onClicked: sheet.editor.choose(modelData.action)
                }
            }
            KelmDivider {
                Layout.fillWidth: true
                visible: sheet.view.divider === true
            }
            Repeater {
                model: sheet.view.files || []
                delegate: PlainRow {
                    required property var modelData
                    Label {
                        Layout.fillWidth: true
                        text: modelData.name
                        elide: Text.ElideRight
                        color: KelmPalette.ink
                        font.pixelSize: KelmMetrics.fontBody
                    }
                    KelmButton {
                        objectName: "removeFile"
                        kind: "text"
                        text: "Удалить"
                        enabled: modelData.enabled
                        ToolTip.text: modelData.tooltip
                        ToolTip.visible: hovered || visualFocus
                        Accessible.name: modelData.tooltip
                        onClicked: sheet.editor.mark(modelData.key)
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }
                }
            }
            Label {
                objectName: "fileEditorExplanation"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                Layout.topMargin: KelmMetrics.spaceSmall
                visible: text !== ""
                text: sheet.view.explanation || ""
                color: KelmPalette.amber
                wrapMode: Text.Wrap
                font.pixelSize: KelmMetrics.fontLabel
            }
            Repeater {
                model: sheet.view.marked || []
                delegate: MoodleSheetAction {
                    required property var modelData
                    objectName: "restoreFile"
                    glyph: "refresh"
                    text: "Вернуть файл"
                    subtitle: modelData.name
                    onClicked: sheet.editor.unmark(modelData.key)
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                visible: (sheet.view.marked || []).length > 0
                spacing: KelmMetrics.spaceSmall
                KelmButton {
                    objectName: "fileEditorSave"
                    text: "Сохранить изменения"
                    onClicked: sheet.editor.choose(3)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                KelmButton {
                    objectName: "fileEditorCancel"
                    kind: "text"
                    text: "Отмена"
                    onClicked: sheet.close()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
            MoodleSheetAction {
                objectName: "fileEditorWebsite"
                visible: sheet.view.website === true
                glyph: "open_in_new"
                text: "Открыть редактор ЭОС"
                onClicked: sheet.editor.choose(4)
            }
            Item { Layout.preferredHeight: KelmMetrics.spaceLarge }
        }
    }
}
