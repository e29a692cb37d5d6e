import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One course activity from its saved or captured snapshot, read-only: the controller's
// blocks top to bottom; a file row opens the saved file.
Item {
    id: page
    objectName: "courseActivityScreen"

    required property CourseActivityController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    ListView {
        id: list
        objectName: "activityBlocks"
        anchors.fill: parent
        anchors.bottomMargin: KelmTheme.barInset(page)
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        model: page.controller.blocks
        spacing: KelmMetrics.spaceSmall
        ScrollBar.vertical: ScrollBar {}
        footer: Item { width: list.width; height: KelmMetrics.spaceHuge }
        Keys.onReturnPressed: list.openCurrent()
        Keys.onEnterPressed: list.openCurrent()
        Keys.onSpacePressed: list.openCurrent()

        function openCurrent() {
            const current = page.controller.blocks[currentIndex]
            if (current && current.kind === "file")
                page.controller.openFile(current.index)
        }

        header: EosHero {
            width: list.width
            title: page.controller.title
            caption: "Элемент курса"
            backLabel: "Назад"
            topPadding: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
            onBack: if (page.StackView.view) page.StackView.view.backRequested()
        }

        delegate: Item {
            id: row
            required property var modelData
            required property int index
            readonly property bool isFile: modelData.kind === "file"
            objectName: "block" + index
            width: ListView.view.width
            height: loader.height + 2 * KelmMetrics.spaceSmall

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: KelmMetrics.spaceSmall
                anchors.rightMargin: KelmMetrics.spaceSmall
                radius: KelmMetrics.radiusMedium
                color: row.modelData.kind === "warning" ? KelmPalette.amberSoft
                       : pointer.containsMouse ? KelmPalette.surfaceLow : "transparent"
                KelmFocusRing { shown: list.activeFocus && list.currentIndex === row.index; gap: -2 }
            }
            Loader {
                id: loader
                // The block's values, read by the loaded block.
                property var block: row.modelData
                x: KelmMetrics.spaceLarge
                y: KelmMetrics.spaceSmall
                // Its height follows the block's own.
                width: parent.width - 2 * KelmMetrics.spaceLarge
                sourceComponent: {
                    switch (row.modelData.kind) {
                    case "html": return row.modelData.content ? savedHtmlBlock : htmlBlock
                    case "heading": return headingBlock
                    case "option": return optionBlock
                    case "pair": return pairBlock
                    case "attempt": case "file": return twoLineBlock
                    case "progress": return progressBlock
                    default: return noteBlock
                    }
                }
            }
            MouseArea {
                id: pointer
                anchors.fill: parent
                enabled: row.isFile
                hoverEnabled: row.isFile
                cursorShape: row.isFile ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: {
                    list.currentIndex = row.index
                    page.controller.openFile(row.modelData.index)
                }
            }
        }
    }

    // Each block's parent is the row's loader, which holds the block's values.
    Component {
        id: noteBlock
        Label {
            readonly property var block: parent ? parent.block : ({})
            text: block.text || ""
            wrapMode: Text.Wrap
            color: block.kind === "warning" ? KelmPalette.amber : KelmPalette.muted
            font: KelmTheme.fonts.bodyMedium
        }
    }
    Component {
        id: htmlBlock
        Label {
            objectName: "htmlBlock"
            readonly property var block: parent ? parent.block : ({})
            text: KelmPalette.linkStyle + (block.text || "")
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyLarge
        }
    }
    // A saved text: its images from the saved files, its links to them.
    Component {
        id: savedHtmlBlock
        SavedActivityHtmlView {
            objectName: "savedHtmlBlock"
            content: parent.block.content
            font: KelmTheme.fonts.bodyLarge
        }
    }
    Component {
        id: headingBlock
        Label {
            readonly property var block: parent ? parent.block : ({})
            text: block.text || ""
            wrapMode: Text.Wrap
            color: KelmPalette.ink
            font: KelmTheme.fonts.titleMedium
        }
    }
    Component {
        id: optionBlock
        RowLayout {
            id: option
            readonly property var block: parent ? parent.block : ({})
            spacing: KelmMetrics.spaceSmall
            readonly property bool chosen: option.block.chosen === true
            Accessible.role: Accessible.StaticText
            Accessible.name: (option.block.text || "") + (option.chosen ? ", ваш выбор" : "")
            CourseIcon {
                name: option.block.icon || "radio"
                color: option.chosen ? KelmPalette.blueText : KelmPalette.muted
            }
            Label {
                Layout.fillWidth: true
                text: option.block.text || ""
                wrapMode: Text.Wrap
                color: KelmPalette.ink
                font: option.chosen ? KelmTheme.fonts.titleSmall : KelmTheme.fonts.bodyMedium
            }
            Label {
                objectName: "chosenOption"
                visible: option.chosen
                text: "Ваш выбор"
                color: KelmPalette.blueText
                font: KelmTheme.fonts.labelMedium
            }
        }
    }
    Component {
        id: pairBlock
        RowLayout {
            id: pair
            readonly property var block: parent ? parent.block : ({})
            Label {
                Layout.fillWidth: true
                text: pair.block.label || ""
                wrapMode: Text.Wrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyMedium
            }
            Label {
                text: pair.block.value || ""
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleSmall
            }
        }
    }
    Component {
        id: twoLineBlock
        RowLayout {
            id: twoLines
            readonly property var block: parent ? parent.block : ({})
            spacing: KelmMetrics.spaceMedium
            CourseIcon {
                visible: twoLines.block.kind === "file"
                name: "attach"
                color: KelmPalette.blueText
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Label {
                    Layout.fillWidth: true
                    text: twoLines.block.title || ""
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleSmall
                }
                Label {
                    Layout.fillWidth: true
                    text: twoLines.block.subtitle || ""
                    wrapMode: Text.Wrap
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodySmall
                }
            }
        }
    }
    Component {
        id: progressBlock
        KelmProgressBar { indeterminate: true }
    }
}
