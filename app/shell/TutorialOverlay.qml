import QtQuick
import QtQuick.Controls
import Kelmor

// The navigation tutorial over the whole shell: everything dimmed but rounded holes around
// the bar and (from the second step) the panel, where the pointer reaches the real shell;
// a hand acting out the step's gesture; and a card with the step, its text and buttons.
Item {
    id: overlay
    objectName: "tutorialOverlay"

    // The shell: tutorialTarget("panel" | "bar" | "firstPanelItem" | "firstBarItem").
    property Item shellView
    // 0 swipe, 1 long press, 2 drag
    property int step: 0
    // The panel's animation value: every change moves the panel, so the holes follow.
    property real panelValue: 0
    property real panelHoleRadius: 24
    property real barHoleRadius: 32
    property real topInset: 0
    property real bottomInset: 0
    property real leftInset: 0
    property real rightInset: 0
    // Animations off: the hand stands still where it is at the middle of its gesture.
    property bool reducedMotion: KelmMotion.reduced

    signal openPanel()
    signal skip()
    signal finish()

    readonly property var stepTexts: [
        "Проведите вверх по нижней панели, чтобы открыть облако вкладок. На компьютере нажмите на полоску над вкладками или кнопку ниже.",
        "Удерживайте любую вкладку в облаке или нижней панели пальцем или кнопкой мыши. Когда вкладки начнут покачиваться, отпустите.",
        "Перетаскивайте вкладки между облаком и нижней панелью, меняйте их порядок. На панели до 5 вкладок: если она заполнена, перенос на вкладку заменит её. Попробуйте или нажмите «Готово»."
    ]
    readonly property var scheme: KelmTheme.current.scheme

    // Measured in this item's coordinates.
    property var holes: []
    property var holeRadii: []
    property var firstPanelItemRect: null
    property var firstBarItemRect: null

    // With nothing measured yet, a band of 100 at the bottom stands for the bar.
    readonly property var holesToUse: holes.length > 0
        ? holes : [Qt.rect(0, Math.max(height - 100, 0), width, 100)]
    readonly property var radiiToUse: holeRadii.length === holesToUse.length
        ? holeRadii : holesToUse.map(function () { return 16 })

    // --- Measuring the holes ----------------------------------------------------------

    property bool geometryScheduled: false

    function scheduleGeometry() {
        if (geometryScheduled)
            return
        geometryScheduled = true
        Qt.callLater(updateGeometry)
    }

    function rectFor(name) {
        const target = shellView ? shellView.tutorialTarget(name) : null
        if (!target || !target.visible || target.width <= 0 || target.height <= 0)
            return null
        return target.mapToItem(overlay, 0, 0, target.width, target.height)
    }

    function sameRect(a, b) {
        if (!a || !b)
            return a === b
        return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height
    }

    function updateGeometry() {
        geometryScheduled = false
        const panel = rectFor("panel")
        const bar = rectFor("bar")
        const nextHoles = []
        const nextRadii = []
        if (step !== 0 && panel) {
            nextHoles.push(panel)
            nextRadii.push(panelHoleRadius)
        }
        if (bar) {
            nextHoles.push(bar)
            nextRadii.push(barHoleRadius)
        }
        const firstPanel = rectFor("firstPanelItem")
        const firstBar = rectFor("firstBarItem")
        let same = nextHoles.length === holes.length && sameRect(firstPanel, firstPanelItemRect)
            && sameRect(firstBar, firstBarItemRect)
        for (let i = 0; same && i < nextHoles.length; ++i)
            same = sameRect(nextHoles[i], holes[i])
        if (same)
            return
        holes = nextHoles
        holeRadii = nextRadii
        firstPanelItemRect = firstPanel
        firstBarItemRect = firstBar
    }

    // The holes are measured again when a target moves, changes its size, shows or hides,
    // or is replaced; nothing is measured while they all stand still.
    onPanelValueChanged: scheduleGeometry()
    onWidthChanged: scheduleGeometry()
    onHeightChanged: scheduleGeometry()

    component TargetWatch: Connections {
        ignoreUnknownSignals: true
        function onXChanged() { overlay.scheduleGeometry() }
        function onYChanged() { overlay.scheduleGeometry() }
        function onWidthChanged() { overlay.scheduleGeometry() }
        function onHeightChanged() { overlay.scheduleGeometry() }
        function onVisibleChanged() { overlay.scheduleGeometry() }
    }
    TargetWatch { target: overlay.shellView ? overlay.shellView.tutorialPanel : null }
    TargetWatch { target: overlay.shellView ? overlay.shellView.tutorialBar : null }
    TargetWatch { target: overlay.shellView ? overlay.shellView.firstPanelItem : null }
    TargetWatch { target: overlay.shellView ? overlay.shellView.firstBarItem : null }
    Connections {
        target: overlay.shellView
        function onFirstPanelItemChanged() { overlay.scheduleGeometry() }
        function onFirstBarItemChanged() { overlay.scheduleGeometry() }
    }
    onStepChanged: {
        holes = []
        holeRadii = []
        stepScroll.contentY = 0
        restartHand()
        scheduleGeometry()
        takeKeyboard()
    }
    Component.onCompleted: {
        restartHand()
        scheduleGeometry()
        takeKeyboard()
    }

    // While the tutorial shows, Tab goes round the sections and the card's controls only:
    // the sections, "Пропустить" (or "Готово" at the last step), "Открыть облако" at the
    // first, and the sections again; the dimmed page takes no keyboard.
    readonly property Item sectionsStop: shellView ? shellView.sectionsStop : null
    readonly property Item firstStop: step === 2 ? doneButton : skipButton
    readonly property Item lastStop: step === 2 ? doneButton : step === 0 ? openButton : skipButton

    // The keyboard goes where the step is done: to "Открыть облако" first, then to the
    // sections (the context-menu key or Shift+F10 starts edit mode, Enter picks a
    // section up and puts it down).
    function takeKeyboard() {
        if (step === 0)
            openButton.forceActiveFocus(Qt.OtherFocusReason)
        else if (shellView)
            shellView.focusSections()
    }

    // --- The hand's animation ---------------------------------------------------------

    // The hand's place in its gesture, 0…1, over and over; 0.5 while it stands still.
    property real handStartedAt: 0
    readonly property real t: handClock.running
        ? KelmMotion.loopPhaseAt(handClock.time, handStartedAt, NavGeometry.handPeriodMs(step)) : 0.5

    function restartHand() { handStartedAt = handClock.now() }

    // A pointing hand reads as smooth at 15 frames a second; half the frames of a drag.
    KelmFrameClock {
        id: handClock
        interval: 66 // ms: two ticks of the shared clock
        running: !overlay.reducedMotion
        onRunningChanged: overlay.restartHand()
    }

    function centre(rect) { return Qt.point(rect.x + rect.width / 2, rect.y + rect.height / 2) }

    readonly property var pose: NavGeometry.handPose(
        step, t,
        centre(firstPanelItemRect ? firstPanelItemRect : holesToUse[0]),
        centre(firstBarItemRect ? firstBarItemRect : holesToUse[holesToUse.length - 1]),
        centre(holesToUse[holesToUse.length - 1]))

    // --- Dimming, outlines and hand: blocked except inside the holes -------------------

    ClickThroughOverlay {
        id: passThrough
        objectName: "tutorialPassThrough"
        anchors.fill: parent
        holes: overlay.holesToUse

        // Takes every press outside the holes; at the first step an upward swipe on it
        // opens the panel like one on the bar.
        MouseArea {
            objectName: "tutorialBlocker"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons

            DragHandler {
                id: overlaySwipe
                target: null
                xAxis.enabled: false
                enabled: overlay.step === 0
                property real lastVelocity: 0
                property real dy: 0
                onCentroidChanged: {
                    if (!active)
                        return
                    lastVelocity = centroid.velocity.y
                    dy = centroid.scenePosition.y - centroid.scenePressPosition.y
                }
                onActiveChanged: {
                    if (active) {
                        lastVelocity = 0
                        dy = 0
                    } else if (NavGeometry.opensPanel(dy, lastVelocity)) {
                        overlay.openPanel()
                    }
                }
            }
        }

        HoleDimming {
            objectName: "tutorialDimming"
            anchors.fill: parent
            holes: overlay.holesToUse
            radii: overlay.radiiToUse
            color: KelmPalette.scrim
        }

        Repeater {
            model: overlay.holesToUse.map(function (rect, i) { return {rect: rect, radius: overlay.radiiToUse[i] || 16} })
            delegate: Rectangle {
                objectName: "tutorialHoleOutline"
                x: modelData.rect.x
                y: modelData.rect.y
                width: modelData.rect.width
                height: modelData.rect.height
                radius: modelData.radius
                color: "transparent"
                border.width: 2
                border.color: overlay.scheme.primary
            }
        }

        TutorialHand {
            objectName: "tutorialHand"
            x: overlay.pose.x - 28
            y: overlay.pose.y - 20
            opacity: overlay.pose.opacity
            press: overlay.pose.press
            hold: overlay.pose.hold
            color: overlay.scheme.primary
        }
    }

    // --- The card ------------------------------------------------------------------------

    readonly property real smallestHoleTop: {
        let top = Infinity
        for (let i = 0; i < holesToUse.length; ++i)
            top = Math.min(top, holesToUse[i].y)
        return top
    }

    Rectangle {
        id: card
        objectName: "tutorialCard"

        readonly property real heightLimit: NavGeometry.tutorialCardHeightLimit(
            overlay.smallestHoleTop, overlay.height, overlay.topInset, overlay.bottomInset)

        anchors.horizontalCenter: parent.horizontalCenter
        y: overlay.topInset + 12
        width: Math.min(520, overlay.width - overlay.leftInset - overlay.rightInset - 32)
        height: Math.min(cardColumn.implicitHeight + 24, heightLimit)
        radius: KelmMetrics.radiusSmall
        color: overlay.scheme.surface
        border.width: 1
        border.color: Qt.rgba(overlay.scheme.primary.r, overlay.scheme.primary.g, overlay.scheme.primary.b, 0.5)
        clip: true

        // Taps on the card's background do nothing.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }

        Column {
            id: cardColumn
            x: 12
            y: 12
            width: card.width - 24

            Item {
                width: parent.width
                height: Math.max(stepLine.implicitHeight, 40)

                Text {
                    id: stepLine
                    objectName: "tutorialStepLine"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - actions.width
                    text: "Шаг " + (overlay.step + 1) + " из 3"
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 600
                    color: overlay.scheme.primary
                }

                Item {
                    id: actions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: overlay.step === 2 ? doneButton.width : skipButton.width
                    height: KelmMetrics.compactControlHeight

                    Button {
                        id: doneButton
                        objectName: "tutorialDone"
                        visible: overlay.step === 2
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        flat: true
                        text: "Готово"
                        font.capitalization: Font.MixedCase
                        onClicked: overlay.finish()
                        Keys.onReturnPressed: overlay.finish()
                        Keys.onEnterPressed: overlay.finish()
                        KeyNavigation.tab: overlay.sectionsStop
                        KeyNavigation.backtab: overlay.sectionsStop

                        KelmFocusRing { shown: doneButton.activeFocus; gap: -KelmMetrics.spaceTiny }
                        // A tint under the pointer, never Material's ripple (which Qt
                        // Quick's software renderer paints at the window's top-left corner).
                        background: Rectangle {
                            implicitHeight: KelmMetrics.compactControlHeight
                            radius: KelmMetrics.radiusSmall
                            color: overlay.scheme.primary
                            opacity: doneButton.down ? 0.12 : doneButton.hovered ? 0.08 : 0
                        }
                    }

                    KelmToolButton {

                        focusRing: false
                        id: skipButton
                        objectName: "tutorialSkip"
                        visible: overlay.step !== 2
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: KelmMetrics.compactControlHeight
                        height: KelmMetrics.compactControlHeight
                        ToolTip.visible: hovered || activeFocus
                        ToolTip.text: "Пропустить"
                        Accessible.name: "Пропустить"
                        onClicked: overlay.skip()
                        Keys.onReturnPressed: overlay.skip()
                        Keys.onEnterPressed: overlay.skip()
                        KeyNavigation.tab: overlay.step === 0 ? openButton : overlay.sectionsStop
                        KeyNavigation.backtab: overlay.sectionsStop

                        KelmFocusRing { shown: skipButton.activeFocus; gap: 0; radius: height / 2 }

                        NavIcon {
                            anchors.centerIn: parent
                            width: KelmMetrics.iconSize
                            height: KelmMetrics.iconSize
                            name: "close"
                            color: overlay.scheme.onSurface
                        }
                    }
                }
            }

            Flickable {
                id: stepScroll
                width: parent.width
                height: Math.min(contentHeight,
                                 Math.max(card.heightLimit - 24 - 40 - (overlay.step === 0 ? openButton.height : 0), 0))
                contentHeight: stepText.height + 16
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // Shown only when the text does not fit; it lies in the text's right margin.
                ScrollBar.vertical: ScrollBar {
                    objectName: "tutorialStepScrollBar"
                    policy: stepScroll.contentHeight > stepScroll.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                Text {
                    id: stepText
                    objectName: "tutorialStepText"
                    y: 8
                    width: stepScroll.width - 12
                    text: overlay.stepTexts[Math.max(0, Math.min(overlay.step, 2))]
                    wrapMode: Text.Wrap
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontBody
                    color: overlay.scheme.onSurface
                }
            }

            AbstractButton {
                id: openButton
                objectName: "tutorialOpenPanel"
                visible: overlay.step === 0
                width: parent.width
                height: KelmMetrics.compactControlHeight
                text: "Открыть облако"
                activeFocusOnTab: true
                focusPolicy: Qt.StrongFocus
                onClicked: overlay.openPanel()
                // Enter presses it as Space does.
                Keys.onReturnPressed: overlay.openPanel()
                Keys.onEnterPressed: overlay.openPanel()
                KeyNavigation.tab: overlay.sectionsStop
                KeyNavigation.backtab: skipButton

                background: Rectangle {
                    radius: height / 2
                    color: overlay.scheme.primary
                    opacity: openButton.down ? 0.85 : 1

                    KelmFocusRing {
                        objectName: "tutorialOpenPanelRing"
                        shown: openButton.activeFocus
                        gap: KelmMetrics.spaceTiny
                        radius: height / 2
                        border.color: overlay.scheme.primary
                    }
                }

                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: KelmMetrics.spaceSmall

                        NavIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 18
                            height: 18
                            name: "arrow_upward"
                            color: overlay.scheme.onPrimary
                        }

                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: openButton.text
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontBody
                            font.weight: 600
                            color: overlay.scheme.onPrimary
                        }
                    }
                }
            }
        }
    }
}
