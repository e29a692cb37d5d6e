import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The education section: the student's programme from the stored student card, then the
// study plan by semester, each semester a card that opens (click, Enter or Space) to its
// disciplines. Pulling the list down, or F5, refreshes the plan.
Item {
    id: page
    objectName: "educationScreen"

    required property EducationController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property bool storeReady: !controller.storeLoading && controller.storeError === ""
    readonly property bool hasProgramme: controller.programme.name !== undefined
    // The content keeps a readable width on a wide window; the header's text lines up with it.
    readonly property real contentWidth: Math.min(width, 760)
    // How far the list must be pulled down before letting go refreshes it.
    readonly property real pullDistance: 70

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    KelmBusyIndicator {
        objectName: "storeProgress"
        anchors.centerIn: parent
        visible: page.controller.storeLoading
        running: visible
    }

    Label {
        objectName: "storeError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: page.controller.storeError !== ""
        text: page.controller.storeError
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyLarge
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.storeReady && page.visible
        onActivated: page.controller.refresh()
    }

    Flickable {
        id: flick
        objectName: "educationList"
        anchors.fill: parent
        visible: page.storeReady
        contentWidth: width
        contentHeight: column.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        property bool pulledFar: false
        onVerticalOvershootChanged: {
            if (dragging && verticalOvershoot < -page.pullDistance)
                pulledFar = true
        }
        onDraggingChanged: {
            if (!dragging && pulledFar) {
                pulledFar = false
                page.controller.refresh()
            }
        }

        Column {
            id: column
            width: flick.width

            KelmHero {
                objectName: "programmeHero"
                visible: page.hasProgramme
                width: parent.width
                label: "Образовательная программа"
                topPadding: page.topInset + KelmMetrics.spaceXLarge
                leftPadding: (page.width - page.contentWidth) / 2 + KelmMetrics.heroPadding
                rightPadding: leftPadding

                Text {
                    objectName: "programmeCode"
                    visible: text !== ""
                    width: parent.width
                    text: page.controller.programme.code || ""
                    color: KelmPalette.onBlue
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: 30 // the programme code is the hero's figure
                    font.weight: 800
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "programmeName"
                    visible: text !== ""
                    width: parent.width
                    text: page.controller.programme.name || ""
                    color: KelmPalette.onBlue
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: 18 // the name, between the code and the details
                    font.weight: 600
                    lineHeight: 1.15
                    wrapMode: Text.Wrap
                }
                Flow {
                    objectName: "programmeChips"
                    visible: chipRepeater.count > 0
                    width: parent.width
                    spacing: KelmMetrics.spaceSmall
                    Repeater {
                        id: chipRepeater
                        model: page.controller.programme.chips || []
                        delegate: KelmHeroChip {
                            required property string modelData
                            text: modelData
                        }
                    }
                }
            }

            Item {
                width: 1
                height: page.hasProgramme ? 12 : page.topInset + 12
            }

            // The programme's details: label above value, separated by thin lines.
            Rectangle {
                id: details
                objectName: "programmeDetails"
                readonly property var rows: page.controller.programme.details || []
                visible: rows.length > 0
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.contentWidth - 32
                height: detailsColumn.implicitHeight + 8
                radius: KelmMetrics.radiusCard
                color: KelmPalette.surface

                Column {
                    id: detailsColumn
                    y: 4
                    width: parent.width
                    Repeater {
                        model: details.rows
                        delegate: Column {
                            required property var modelData
                            required property int index
                            width: detailsColumn.width
                            Rectangle {
                                visible: index > 0
                                x: 18
                                width: parent.width - 36
                                height: 1
                                color: KelmPalette.background
                            }
                            Column {
                                x: 18
                                width: parent.width - 36
                                topPadding: KelmMetrics.spaceSmallPlus
                                bottomPadding: KelmMetrics.spaceSmallPlus
                                spacing: KelmMetrics.spaceHairline
                                Label {
                                    width: parent.width
                                    text: modelData.label
                                    color: KelmPalette.muted
                                    font: KelmTheme.fonts.bodySmall
                                }
                                Label {
                                    objectName: "programmeDetail" + index
                                    width: parent.width
                                    text: modelData.value
                                    color: KelmPalette.ink
                                    font.family: KelmTheme.fontFamily
                                    font.pixelSize: KelmMetrics.fontBody
                                    font.weight: 600
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }

            Label {
                objectName: "planTitle"
                x: (parent.width - page.contentWidth) / 2 + 24
                width: page.contentWidth - 48
                topPadding: details.visible ? KelmMetrics.spaceXLarge : KelmMetrics.spaceTiny
                bottomPadding: KelmMetrics.spaceSmall
                text: "УЧЕБНЫЙ ПЛАН"
                color: KelmPalette.muted
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontLabel
                font.weight: 800
                font.letterSpacing: 1.2
            }

            // The plan's state: still loading, failed, empty, or its semesters.
            Item {
                objectName: "planLoading"
                visible: page.controller.planStatus === "loading"
                width: parent.width
                height: visible ? Math.max(120, flick.height - y - page.bottomInset) : 0
                KelmBusyIndicator {
                    anchors.centerIn: parent
                    running: parent.visible
                }
            }

            Column {
                objectName: "planError"
                visible: page.controller.planStatus === "error"
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.contentWidth - 48
                topPadding: 40 // a lone message sits lower than a list would start
                spacing: KelmMetrics.spaceSmall
                RecordIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: KelmMetrics.compactControlHeight
                    height: KelmMetrics.compactControlHeight
                    name: "error_outline"
                    color: KelmTheme.current.scheme.error
                }
                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Ошибка загрузки учебного плана"
                    color: KelmTheme.current.scheme.error
                    font: KelmTheme.fonts.titleMedium
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "planErrorText"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.controller.planError
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodySmall
                    wrapMode: Text.Wrap
                }
            }

            Label {
                objectName: "planEmpty"
                visible: page.controller.planStatus === "data" && page.controller.semesters.length === 0
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.contentWidth - 48
                topPadding: 40 // a lone message sits lower than a list would start
                horizontalAlignment: Text.AlignHCenter
                text: "Учебный план пуст"
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }

            Repeater {
                model: page.controller.planStatus === "data" ? page.controller.semesters : []
                delegate: StudyPlanSemesterCard {
                    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
                    width: page.contentWidth
                    onFocusedChanged: {
                        if (focused)
                            page.ensureVisible(this)
                    }
                }
            }

            Item {
                width: 1
                height: page.bottomInset + 10
            }
        }
    }

    function ensureVisible(item) {
        const top = item.mapToItem(column, 0, 0).y
        if (top < flick.contentY)
            flick.contentY = top
        else if (top + item.height > flick.contentY + flick.height - bottomInset)
            flick.contentY = Math.min(top, column.implicitHeight - flick.height)
    }

    KelmBusyIndicator {
        objectName: "refreshIndicator"
        anchors.horizontalCenter: parent.horizontalCenter
        y: page.topInset + 12
        width: KelmMetrics.compactControlHeight
        height: KelmMetrics.compactControlHeight
        visible: page.controller.refreshing || (flick.dragging && flick.verticalOvershoot < -20)
        running: visible
    }
}
