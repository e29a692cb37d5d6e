import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One day as large lesson cards: the current one with its progress, the past ones faded,
// breaks of 50 minutes or more between them.
Flickable {
    id: view
    objectName: "dayView"
    required property Item screen
    readonly property var day: screen.controller.day

    clip: true
    contentHeight: column.implicitHeight + 24 + screen.bottomInset
    boundsBehavior: Flickable.StopAtBounds

    NumberAnimation { id: scroll; objectName: "scrollAnimation"; target: view; property: "contentY"; duration: 400; easing.type: Easing.InOutQuad }

    // Another day starts at its top; the same day refreshed keeps where the user is.
    property string shownKey: ""
    onDayChanged: {
        const key = day.dateKey ?? ""
        if (key !== shownKey) {
            shownKey = key
            scroll.stop()
            cancelFlick()
            contentY = originY
        }
        Qt.callLater(scrollToTarget)
    }
    function scrollToTarget() {
        if (!visible || !view.screen.controller.takeDayScroll())
            return
        const target = cards.itemAt(day.target)
        if (target) {
            scroll.to = Math.min(target.y + column.y - 12, Math.max(contentHeight - height, 0))
            scroll.restart()
        }
    }

    DragHandler {
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        onActiveChanged: if (!active) view.screen.swiped(centroid.velocity.x,
                                                         () => view.screen.controller.shiftDay(-1),
                                                         () => view.screen.controller.shiftDay(1))
    }

    ColumnLayout {
        id: column
        x: 0
        y: 12
        width: view.width
        spacing: KelmMetrics.spaceMedium

        TimetableSubgroupHint { Layout.fillWidth: true; controller: view.screen.controller }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: KelmMetrics.spaceXSmall
            Layout.rightMargin: KelmMetrics.spaceXSmall
            Label {
                objectName: "dayViewTitle"
                Layout.fillWidth: true
                text: view.day.title ?? ""
                color: view.day.isToday ? KelmPalette.blueText : KelmPalette.ink
                font: KelmTheme.fonts.titleMedium
                elide: Text.ElideRight
            }
            TimetableWeatherChip {
                objectName: "dayViewWeather"
                visible: (view.day.weather ?? "") !== ""
                text: view.day.weather ?? ""
                onClicked: view.screen.openWeather(view.day.dateKey, view.day.weekday)
            }
        }

        Rectangle {
            objectName: "noLessons"
            Layout.fillWidth: true
            visible: (view.day.lessons ?? []).length === 0
            implicitHeight: 80
            radius: KelmMetrics.radiusPanel
            color: KelmPalette.surface
            Label { anchors.centerIn: parent; text: "Нет занятий"; color: KelmPalette.muted }
        }

        Repeater {
            id: cards
            model: view.day.lessons ?? []
            ColumnLayout {
                id: entry
                required property var modelData
                required property int index
                readonly property var colors: view.screen.chipColors(modelData.typeLabel)
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceMedium
                TimetableGap {
                    Layout.fillWidth: true
                    Layout.leftMargin: KelmMetrics.spaceXSmall
                    Layout.rightMargin: KelmMetrics.spaceXSmall
                    visible: entry.modelData.gap !== ""
                    text: entry.modelData.gap
                }
                Rectangle {
                    id: lessonCard
                    objectName: "dayLesson" + entry.index
                    readonly property bool current: entry.modelData.current
                    // Tab reaches each lesson; Enter or Space opens its sheet.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: entry.modelData.time + " " + entry.modelData.subject
                    Keys.onReturnPressed: open()
                    Keys.onEnterPressed: open()
                    Keys.onSpacePressed: open()
                    onActiveFocusChanged: if (activeFocus) view.screen.revealLesson(lessonCard)
                    function open() { view.screen.openLesson(view.day.dateKey, entry.modelData.index) }
                    Layout.fillWidth: true
                    implicitHeight: body.implicitHeight + 32
                    radius: KelmMetrics.radiusPanel
                    color: KelmPalette.surface
                    border.color: current ? KelmPalette.blueText : "transparent"
                    border.width: current ? 1.5 : 0
                    opacity: entry.modelData.past ? 0.55 : 1

                    ColumnLayout {
                        id: body
                        x: 18
                        y: 16
                        width: parent.width - 36
                        spacing: KelmMetrics.spaceXSmall
                        Label {
                            objectName: "nowLabel"
                            visible: entry.modelData.current
                            text: "Сейчас"
                            color: KelmPalette.blueText
                            font.pixelSize: KelmMetrics.fontLabel
                            font.weight: 700
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceXSmall
                            Label {
                                Layout.fillWidth: true
                                text: entry.modelData.time
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBody
                                font.weight: 800
                            }
                            TimetableTypeChip {
                                visible: entry.modelData.subgroup !== ""
                                text: entry.modelData.subgroup
                            }
                            TimetableTypeChip {
                                visible: entry.modelData.typeLabel !== ""
                                text: entry.modelData.typeLabel
                                color: entry.colors.background
                                textColor: entry.colors.text
                            }
                        }
                        Label {
                            objectName: "daySubject"
                            Layout.fillWidth: true
                            text: entry.modelData.subject
                            color: KelmPalette.ink
                            font.pixelSize: entry.modelData.current ? 21 : 18
                            font.weight: 700
                            wrapMode: Text.Wrap
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: [entry.modelData.room, entry.modelData.teacher].filter(s => s !== "").join(" · ")
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodyMedium
                            wrapMode: Text.Wrap
                        }
                        EosDeadlineChip { subject: entry.modelData.subject; bridge: view.screen.controller.bridge }
                        KelmProgressBar {
                            id: bar
                            objectName: "lessonProgress"
                            Layout.fillWidth: true
                            visible: entry.modelData.current
                            from: 0
                            to: 1
                            value: 0
                            Component.onCompleted: if (visible) growth.start()
                            NumberAnimation on value {
                                id: growth
                                running: false
                                to: entry.modelData.progress
                                duration: 600
                                easing.type: Easing.OutCubic
                            }
                        }
                        Label {
                            objectName: "minutesLeft"
                            visible: entry.modelData.current
                            text: entry.modelData.left
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodySmall
                        }
                    }
                    TapHandler { onTapped: lessonCard.open() }
                    KelmFocusRing { shown: lessonCard.activeFocus; radius: lessonCard.radius + 4 }
                }
            }
        }
    }
}
