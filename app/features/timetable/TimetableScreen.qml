import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Kelmor

// The timetable section: the week header card, then the week list or one day.
Item {
    id: screen
    objectName: "timetableScreen"

    required property TimetableController controller

    readonly property real topInset: parent ? KelmTheme.topInset(screen) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(screen) : 0
    readonly property bool storeReady: !controller.storeLoading && controller.storeError === ""
    readonly property real listWidth: Math.min(width, 760)
    // The day and week cards keep the pages' side margin on a narrow window.
    readonly property real cardsWidth: Math.min(width - 2 * KelmMetrics.spaceLarge, 760)
    readonly property real heroPadding: (width - listWidth) / 2 + KelmMetrics.heroPadding

    Component.onCompleted: controller.start(screen)

    // The item that had the keyboard focus before a sheet or the picker opened gets it
    // back when that closes.
    property Item focusBeforePopup: null
    function keepFocus() { focusBeforePopup = Window.activeFocusItem }
    function restoreFocus() {
        if (focusBeforePopup && focusBeforePopup.visible)
            focusBeforePopup.forceActiveFocus()
        else
            screen.forceActiveFocus()
        focusBeforePopup = null
    }

    function openLesson(dateKey, index) {
        keepFocus()
        lessonSheet.show(dateKey, index)
    }
    function openWeather(dateKey, weekday) {
        keepFocus()
        weatherSheet.data = controller.weatherSheet(dateKey, weekday)
        weatherSheet.open()
    }
    function chipColors(label) { return controller.chipColors(label, KelmPalette.isDark, KelmPalette.colors) }
    function swiped(velocity, back, forward) {
        if (velocity > 300) back()
        else if (velocity < -300) forward()
    }
    // Scrolls `flick` so that `item`, inside it, is in full view above the bottom bar.
    function reveal(item, flick) {
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        const visibleHeight = flick.height - bottomInset
        if (top < flick.contentY)
            flick.contentY = Math.max(top - 12, flick.originY - flick.topMargin)
        else if (bottom > flick.contentY + visibleHeight)
            flick.contentY = Math.min(bottom + 12 - visibleHeight,
                                      flick.originY + flick.contentHeight + flick.bottomMargin - flick.height)
    }

    // A lesson that got the keyboard focus comes into view.
    function revealLesson(item) { reveal(item, controller.dayView ? dayView : weekList) }

    // Keys: Left and Right move by a day (by a week in the week list), Page Up and Page
    // Down by a week, Home goes back to today's week; Tab reaches every control.
    Keys.onLeftPressed: controller.dayView ? controller.shiftDay(-1) : controller.changeWeek(-1)
    Keys.onRightPressed: controller.dayView ? controller.shiftDay(1) : controller.changeWeek(1)
    Keys.onPressed: event => {
        if (event.key === Qt.Key_PageUp) controller.changeWeek(-1)
        else if (event.key === Qt.Key_PageDown) controller.changeWeek(1)
        else if (event.key === Qt.Key_Home && controller.weekOffset !== 0) controller.backToToday()
        else return
        event.accepted = true
    }
    focus: true

    Rectangle { anchors.fill: parent; color: KelmPalette.background }

    KelmBusyIndicator {
        objectName: "storeProgress"
        anchors.centerIn: parent
        visible: screen.controller.storeLoading
        running: visible
    }
    Label {
        objectName: "storeError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: screen.controller.storeError !== ""
        text: screen.controller.storeError
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.ink
    }

    // A round button of the header card: an icon on a disc, a ring while it has the
    // keyboard focus, its tooltip as its accessible name.
    component HeroButton: AbstractButton {
        id: heroButton
        property string iconName
        property color iconColor: KelmPalette.onBlue
        property color fill: KelmPalette.heroTint
        implicitWidth: 44
        implicitHeight: 44
        padding: KelmMetrics.spaceSmallPlus
        focusPolicy: Qt.StrongFocus
        ToolTip.visible: hovered
        Accessible.name: ToolTip.text
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: TimetableIcon { name: heroButton.iconName; color: heroButton.iconColor }
        background: Rectangle {
            radius: width / 2
            color: heroButton.fill
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: KelmPalette.onBlue
                opacity: heroButton.down ? 0.16 : heroButton.hovered ? 0.08 : 0
            }
            KelmFocusRing { shown: heroButton.visualFocus; gap: 2; radius: width / 2; border.color: KelmPalette.onBlue }
        }
    }

    KelmHero {
        id: hero
        objectName: "weekHeader"
        z: 1
        visible: screen.storeReady
        width: parent.width
        busy: screen.controller.syncing
        topPadding: screen.topInset + KelmMetrics.spaceLarge
        bottomPadding: KelmMetrics.spaceLarge
        leftPadding: screen.heroPadding - 10
        rightPadding: screen.heroPadding - 10

        RowLayout {
            width: parent.width
            HeroButton {
                objectName: "previousWeek"
                iconName: "chevron_left"
                ToolTip.text: "Предыдущая неделя"
                onClicked: screen.controller.changeWeek(-1)
            }
            Item {
                id: weekTitle
                objectName: "weekTitle"
                Layout.fillWidth: true
                implicitHeight: titleColumn.implicitHeight
                // Enter or Space opens the date picker, as a long press does.
                activeFocusOnTab: true
                Keys.onReturnPressed: screen.showPicker()
                Keys.onEnterPressed: screen.showPicker()
                Keys.onSpacePressed: screen.showPicker()
                Accessible.role: Accessible.Button
                Accessible.name: screen.controller.header.label + ", выбрать дату"
                ColumnLayout {
                    id: titleColumn
                    width: parent.width
                    spacing: KelmMetrics.spaceTiny
                    Label {
                        objectName: "weekLabel"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: screen.controller.header.label
                        color: KelmPalette.onBlue
                        font: KelmTheme.fonts.headlineMedium
                    }
                    Flow {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: KelmMetrics.spaceSmall
                        KelmHeroChip {
                            objectName: "weekColorChip"
                            visible: screen.controller.header.chip !== ""
                            text: screen.controller.header.chip
                            backgroundColor: screen.controller.header.chipKind === "red" ? KelmPalette.redChip : KelmPalette.surface
                            textColor: screen.controller.header.chipKind === "red" ? KelmPalette.onRedChip : KelmPalette.blueText
                        }
                        Label {
                            objectName: "weekRelative"
                            text: screen.controller.header.relative
                            color: KelmPalette.heroMuted
                            height: 28
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
                TapHandler {
                    objectName: "weekLabelPress"
                    onLongPressed: screen.showPicker()
                }
                KelmFocusRing { shown: weekTitle.activeFocus; border.color: KelmPalette.onBlue }
            }
            HeroButton {
                objectName: "nextWeek"
                iconName: "chevron_right"
                ToolTip.text: "Следующая неделя"
                onClicked: screen.controller.changeWeek(1)
            }
        }

        RowLayout {
            objectName: "dayPills"
            width: parent.width
            visible: screen.controller.dayView
            spacing: KelmMetrics.spaceTiny
            Repeater {
                model: screen.controller.pills
                AbstractButton {
                    id: pill
                    required property var modelData
                    objectName: "dayPill" + modelData.index
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 58
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: modelData.name + " " + modelData.day
                    onClicked: screen.controller.selectDay(modelData.index)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Rectangle {
                        radius: KelmMetrics.radiusLarge
                        color: pill.modelData.selected ? KelmPalette.surface : "transparent"
                        KelmFocusRing { shown: pill.visualFocus; gap: 0; radius: KelmMetrics.radiusLarge; border.color: KelmPalette.onBlue }
                    }
                    contentItem: Column {
                        spacing: KelmMetrics.spaceHairline
                        topPadding: KelmMetrics.spaceXSmall
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: pill.modelData.name
                            color: pill.modelData.selected ? KelmPalette.blueText : KelmPalette.heroMuted
                            font.pixelSize: KelmMetrics.fontLabel
                        }
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: pill.modelData.day
                            color: pill.modelData.selected ? KelmPalette.blueText : KelmPalette.onBlue
                            font.pixelSize: KelmMetrics.fontBodyLarge
                            font.weight: 800
                        }
                        Rectangle {
                            objectName: "todayDot"
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: pill.modelData.today
                            width: 5; height: 5; radius: height / 2
                            color: pill.modelData.selected ? KelmPalette.blueText : KelmPalette.gold
                        }
                    }
                }
            }
        }

        RowLayout {
            width: parent.width
            spacing: KelmMetrics.spaceSmall
            HeroButton {
                objectName: "currentWeek"
                visible: screen.controller.weekOffset !== 0
                iconName: "today"
                iconColor: KelmPalette.blueText
                fill: KelmPalette.surface
                ToolTip.text: "К текущей неделе"
                onClicked: screen.controller.backToToday()
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 40
                radius: KelmMetrics.radiusCard
                color: KelmPalette.heroTint
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: KelmMetrics.spaceTiny
                    spacing: KelmMetrics.spaceTiny
                    Repeater {
                        model: [{ text: "День", value: true }, { text: "Неделя", value: false }]
                        AbstractButton {
                            id: segment
                            required property var modelData
                            readonly property bool selected: modelData.value === screen.controller.dayView
                            objectName: modelData.value ? "daySegment" : "weekSegment"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.fillHeight: true
                            focusPolicy: Qt.StrongFocus
                            Accessible.name: modelData.text
                            onClicked: screen.controller.setDayView(modelData.value)
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            background: Rectangle {
                                radius: KelmMetrics.radiusLarge
                                color: segment.selected ? KelmPalette.surface : "transparent"
                                KelmFocusRing { shown: segment.visualFocus; gap: 0; radius: KelmMetrics.radiusLarge; border.color: KelmPalette.onBlue }
                            }
                            contentItem: Text {
                                text: segment.modelData.text
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                color: segment.selected ? KelmPalette.blueText : KelmPalette.onBlue
                                font.weight: 700
                            }
                        }
                    }
                }
            }
        }
    }

    Item {
        id: body
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: screen.storeReady

        readonly property bool waiting: !screen.controller.anyDays

        KelmBusyIndicator {
            objectName: "timetableProgress"
            anchors.centerIn: parent
            visible: (body.waiting || (screen.controller.weekDays.length === 0 && !screen.controller.dayView))
                     && screen.controller.syncing && body.waiting
            running: visible
        }
        Label {
            objectName: "timetableEmpty"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -screen.bottomInset / 2
            visible: !screen.controller.syncing
                     && (body.waiting || (!screen.controller.dayView && screen.controller.weekDays.length === 0))
            text: "Нет расписания на эту неделю."
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyLarge
        }

        ListView {
            id: weekList
            objectName: "weekList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: screen.cardsWidth
            visible: !body.waiting && !screen.controller.dayView
            clip: true
            spacing: KelmMetrics.spaceMedium
            topMargin: KelmMetrics.spaceMedium
            bottomMargin: screen.bottomInset + KelmMetrics.spaceMedium
            cacheBuffer: 100000
            boundsBehavior: Flickable.StopAtBounds
            model: screen.controller.weekDays
            readonly property Item owner: screen
            header: TimetableSubgroupHint { width: weekList.width; controller: screen.controller }
            delegate: TimetableDayCard {
                width: weekList.width
                screen: weekList.owner
            }
            onModelChanged: Qt.callLater(() => { if (visible) screen.controller.weekShown() })
            onVisibleChanged: if (visible) screen.controller.weekShown()
            NumberAnimation { id: weekScroll; objectName: "scrollAnimation"; target: weekList; property: "contentY"; duration: 500; easing.type: Easing.InOutQuad }
            DragHandler {
                target: null
                xAxis.enabled: true
                yAxis.enabled: false
                onActiveChanged: if (!active) screen.swiped(centroid.velocity.x,
                                                            () => screen.controller.changeWeek(-1),
                                                            () => screen.controller.changeWeek(1))
            }
        }

        TimetableDayView {
            id: dayView
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: screen.cardsWidth
            visible: !body.waiting && screen.controller.dayView
            screen: weekList.owner
        }
    }

    Connections {
        target: screen.controller
        // Another week starts at the top of its list, after its frame is drawn.
        function onWeekScrollReset() {
            Qt.callLater(() => {
                weekScroll.stop()
                weekList.cancelFlick()
                weekList.contentY = weekList.originY - weekList.topMargin
            })
        }
        function onScrollToTodayDue() {
            for (let i = 0; i < weekList.count; ++i) {
                const card = weekList.itemAtIndex(i)
                if (card && card.isToday) {
                    weekScroll.to = Math.min(card.y - 12, Math.max(weekList.contentHeight - weekList.height, 0))
                    weekScroll.restart()
                    return
                }
            }
        }
    }

    function showPicker() {
        keepFocus()
        const range = controller.pickerRange()
        picker.openAt(range.initial, range.first, range.last)
    }

    KelmDatePicker {
        id: picker
        parent: Overlay.overlay
        hint: "Выберите дату для перехода к нужной неделе"
        onPicked: (y, m, d) => screen.controller.pickDate(y, m, d)
        onClosed: screen.restoreFocus()
    }
    TimetableLessonSheet {
        id: lessonSheet
        parent: Overlay.overlay
        controller: screen.controller
        onClosed: screen.restoreFocus()
    }
    TimetableWeatherSheet {
        id: weatherSheet
        parent: Overlay.overlay
        onClosed: screen.restoreFocus()
    }
}
