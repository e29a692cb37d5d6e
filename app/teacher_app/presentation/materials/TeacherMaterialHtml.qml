import QtQuick
import QtQuick.Controls
import Kelmor

// Course HTML shown safely: flowing text, tables that scroll sideways and pictures. The view
// opens nothing by itself: a tapped link goes to `linkHandler` (nothing happens without
// one), and each picture is drawn by `pictureDelegate` (given `src` and `alt`), else shown
// as its alternative text. Tab reaches every link of the text through a place of its own.
Column {
    id: view

    property string html
    // A table cell's blocks, cut from the page's one parse; the cell shows these instead.
    property var cellBlocks: undefined
    property var linkHandler: null
    property Component pictureDelegate: null

    readonly property var blocks: cellBlocks !== undefined ? cellBlocks : htmlModel.blocks
    readonly property bool building: cellBlocks === undefined && htmlModel.building

    function tap(link) {
        if (view.linkHandler && link !== "")
            view.linkHandler(link)
    }

    spacing: KelmMetrics.spaceSmall

    TeacherMaterialHtmlModel {
        id: htmlModel
        html: view.cellBlocks === undefined ? view.html : ""
    }

    KelmBusyIndicator {
        visible: view.building
        running: visible
        anchors.horizontalCenter: parent.horizontalCenter
    }

    Repeater {
        model: view.blocks
        delegate: Loader {
            id: slot
            required property var modelData
            width: view.width
            sourceComponent: modelData.kind === "table" ? tableBlock
                           : modelData.kind === "picture" ? pictureBlock : textBlock
        }
    }

    Component {
        id: textBlock
        Column {
            readonly property var block: parent ? parent.modelData : ({})
            width: parent ? parent.width : 0

            Text {
                width: parent.width
                textFormat: Text.RichText
                text: parent.block.text || ""
                wrapMode: Text.Wrap
                font.family: TeacherTheme.fontFamily
                font.pixelSize: TeacherTheme.materialTextSize
                color: TeacherTheme.ink
                linkColor: TeacherTheme.primary
                onLinkActivated: link => view.tap(link)
                HoverHandler {
                    cursorShape: parent.hoveredLink !== "" && view.linkHandler ? Qt.PointingHandCursor : Qt.ArrowCursor
                }
            }
            // The keyboard's places of the links: each shows itself while it has the focus.
            Repeater {
                model: view.linkHandler ? (parent.block.links || []) : []
                delegate: Item {
                    id: linkPlace
                    required property var modelData
                    objectName: "materialLink"
                    width: parent ? parent.width : 0
                    height: activeFocus ? linkLabel.implicitHeight + 2 * KelmMetrics.spaceSmall : 0
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Link
                    Accessible.name: modelData.text !== "" ? modelData.text : modelData.href
                    Keys.onReturnPressed: view.tap(modelData.href)
                    Keys.onEnterPressed: view.tap(modelData.href)
                    Keys.onSpacePressed: view.tap(modelData.href)

                    Text {
                        id: linkLabel
                        visible: linkPlace.activeFocus
                        x: KelmMetrics.spaceSmall
                        y: KelmMetrics.spaceSmall
                        width: parent.width - 2 * KelmMetrics.spaceSmall
                        text: "Ссылка: " + linkPlace.Accessible.name
                        elide: Text.ElideRight
                        font.family: TeacherTheme.fontFamily
                        font.pixelSize: TeacherTheme.materialTextSize
                        font.underline: true
                        color: TeacherTheme.primary
                    }
                    KelmFocusRing {
                        gap: 0
                        shown: linkPlace.activeFocus
                        ringColor: TeacherTheme.focusRing
                    }
                }
            }
        }
    }

    Component {
        id: pictureBlock
        Loader {
            readonly property var block: parent ? parent.modelData : ({})
            width: parent ? parent.width : 0
            sourceComponent: view.pictureDelegate ? view.pictureDelegate : pictureCaption
            onLoaded: {
                item.width = Qt.binding(() => width)
                if (view.pictureDelegate) {
                    item.src = block.src
                    item.alt = block.alt
                }
            }
        }
    }

    Component {
        id: pictureCaption
        Text {
            readonly property var block: parent ? parent.block : ({})
            objectName: "materialPictureCaption"
            text: block.alt ? block.alt : "Иллюстрация"
            wrapMode: Text.Wrap
            font.family: TeacherTheme.fontFamily
            font.pixelSize: TeacherTheme.materialTextSize
            font.italic: true
            color: TeacherTheme.secondaryText
        }
    }

    Component {
        id: tableBlock
        Flickable {
            id: scroller
            readonly property var block: parent ? parent.modelData : ({})
            readonly property real tableWidth: Math.max(150 * TeacherTheme.textScale * (block.columns || 0), width)
            readonly property real columnWidth: block.columns ? tableWidth / block.columns : 0

            objectName: "materialTable"
            width: parent ? parent.width : 0
            height: table.height + (horizontalBar.visible ? horizontalBar.height : 0)
            contentWidth: tableWidth
            contentHeight: table.height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            activeFocusOnTab: contentWidth > width
            Accessible.role: Accessible.Table
            Keys.onLeftPressed: contentX = Math.max(0, contentX - columnWidth / 2)
            Keys.onRightPressed: contentX = Math.min(contentWidth - width, contentX + columnWidth / 2)
            ScrollBar.horizontal: ScrollBar {
                id: horizontalBar
                policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                visible: scroller.contentWidth > scroller.width
            }

            Column {
                id: table
                width: scroller.tableWidth
                spacing: -1
                Repeater {
                    model: scroller.block.rows || []
                    delegate: Row {
                        id: tableRow
                        required property var modelData
                        readonly property real rowHeight: {
                            let tallest = 0
                            for (let i = 0; i < cellRepeater.count; ++i) {
                                const cell = cellRepeater.itemAt(i)
                                if (cell)
                                    tallest = Math.max(tallest, cell.contentHeight)
                            }
                            return tallest
                        }
                        spacing: -1
                        Repeater {
                            id: cellRepeater
                            model: tableRow.modelData
                            delegate: Rectangle {
                                required property var modelData
                                readonly property real contentHeight: (cellView.item ? cellView.item.implicitHeight : 0) + 20
                                width: scroller.columnWidth + 1
                                height: tableRow.rowHeight
                                color: "transparent"
                                border.width: 1
                                border.color: TeacherTheme.outline
                                Loader {
                                    id: cellView
                                    x: 10
                                    y: 10
                                    width: parent.width - 20
                                    Component.onCompleted: setSource(Qt.resolvedUrl("TeacherMaterialHtml.qml"), {
                                        cellBlocks: parent.modelData || [],
                                        linkHandler: view.linkHandler,
                                        pictureDelegate: view.pictureDelegate
                                    })
                                }
                            }
                        }
                    }
                }
            }
            KelmFocusRing {
                gap: 0
                shown: scroller.activeFocus
                ringColor: TeacherTheme.focusRing
            }
        }
    }
}
