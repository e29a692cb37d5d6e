import QtQuick
import QtQuick.Controls
import Kelmor

// The student's main view: one section at a time, the floating bottom bar with up to five
// sections, the panel with the others, edit mode with drag and drop, and the gesture
// tutorial over everything. The state lives in the controller; this view draws it and
// hands it the gestures.
Item {
    id: shell
    objectName: "navShell"

    property NavShellController controller
    // The window's title strip covers this much at the top.
    property real topInset: 34
    // What the floating bar takes at the bottom; section screens add it below their
    // content (KelmTheme.barInset).
    readonly property real kelmBarInset: bar.height + 14

    // The panel's animation: 0 closed … 1 open, 350 ms for the whole way.
    property real panelValue: 0

    // The section being dragged in edit mode ("" for none) and how it looks.
    property string draggingId: ""
    property var draggingItem: ({})
    property bool draggingChip: false
    readonly property string dragKey: "kelmor/nav-section"

    readonly property bool ready: controller !== null
    readonly property var barItems: ready ? controller.barItems : []
    readonly property var panelItems: ready ? controller.panelItems : []
    readonly property string currentId: ready ? controller.currentId : ""
    readonly property bool panelOpen: ready && controller.panelOpen
    readonly property bool editMode: ready && controller.editMode
    readonly property int insertIndex: ready ? controller.insertPlaceholderIndex : -1
    readonly property int hoverIndex: ready ? controller.hoverTargetIndex : -1
    readonly property bool unreachable: ready && controller.serverUnreachable
    readonly property var scheme: KelmTheme.current.scheme

    property bool completed: false
    property bool started: false

    function start() {
        if (started || !completed || !ready)
            return
        started = true
        body.show(controller.currentId)
        controller.viewShown(shell)
    }
    Component.onCompleted: {
        completed = true
        start()
    }
    onControllerChanged: start()

    // --- Panel animation -------------------------------------------------------------

    function runPanel() {
        panelAnimation.stop()
        if (!panelOpen) {
            panelValue = 0
            return
        }
        const to = controller.panelExpanded ? 1 : 0
        if (panelValue === to) {
            panelSettled()
            return
        }
        panelAnimation.from = panelValue
        panelAnimation.to = to
        panelAnimation.duration = 350 * Math.abs(to - panelValue)
        panelAnimation.start()
    }

    function panelSettled() {
        if (panelOpen && !controller.panelExpanded && panelValue === 0)
            controller.panelCloseFinished()
    }

    NumberAnimation {
        id: panelAnimation
        target: shell
        property: "panelValue"
        onFinished: shell.panelSettled()
    }

    Connections {
        target: shell.controller
        function onPanelChanged() { shell.runPanel() }
        function onPanelReset() {
            panelAnimation.stop()
            shell.panelValue = 0
        }
        function onCurrentIdChanged() { body.show(shell.controller.currentId) }
    }

    // --- Drag and drop ---------------------------------------------------------------

    function startDrag(source, item, chip, grab) {
        draggingItem = item
        draggingChip = chip
        dragProxy.width = source.width
        dragProxy.height = source.height
        dragProxy.Drag.hotSpot.x = grab.x
        dragProxy.Drag.hotSpot.y = grab.y
        const at = source.mapToItem(shell, 0, 0)
        dragProxy.x = at.x
        dragProxy.y = at.y
        draggingId = item.id
        controller.dragStarted()
        dragProxy.Drag.active = true
    }

    function moveDrag(scenePoint) {
        const at = shell.mapFromItem(null, scenePoint.x, scenePoint.y)
        dragProxy.x = at.x - dragProxy.Drag.hotSpot.x
        dragProxy.y = at.y - dragProxy.Drag.hotSpot.y
    }

    function endDrag() {
        if (draggingId === "")
            return
        dragProxy.Drag.drop()
        dragProxy.Drag.active = false
        draggingId = ""
        controller.dragEnded()
    }

    // A drop changes the configuration, which rebuilds the delegates; that waits until
    // the drag's own handlers have returned.
    function deferDrop(apply) { Qt.callLater(apply) }

    // --- The tutorial's targets ------------------------------------------------------

    // What the tutorial cuts its holes around and points at; the overlay measures them
    // again whenever one of them moves or is replaced.
    readonly property Item tutorialPanel: panelSurface
    readonly property Item tutorialBar: bar
    property Item firstPanelItem: null
    property Item firstBarItem: null

    function updateFirstItems() {
        firstPanelItem = chipRepeater.count > 0 ? chipRepeater.itemAt(0) : null
        firstBarItem = barRepeater.count > 0 ? barRepeater.itemAt(0) : null
    }

    function tutorialTarget(name) {
        switch (name) {
        case "panel": return panelLayer.visible ? panelSurface : null
        case "bar": return bar
        case "firstPanelItem": return firstPanelItem
        case "firstBarItem": return firstBarItem
        }
        return null
    }

    // Escape closes the open panel, and with it edit mode, as a tap outside it does; over
    // the tutorial it skips the tutorial, as its close button does (a section picked up by
    // keys is put back first: the sections take that Escape).
    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: shell.visible && shell.ready && (shell.panelOpen || shell.controller.tutorialVisible)
        onActivated: {
            if (shell.controller.tutorialVisible)
                shell.controller.skipTutorial()
            else
                shell.controller.closePanel()
        }
    }

    // --- The keyboard ------------------------------------------------------------------

    // The bar and the panel are one stop of the Tab chain; the controller moves the
    // keyboard's place in them and answers the keys (NavShellController::handleKey).
    readonly property bool keyboardIn: navKeys.activeFocus
    // The keyboard is on the gap a carried section would go into.
    readonly property bool keyOnGap: keyboardIn && ready && controller.keyGrabId !== "" && insertIndex >= 0
    readonly property color keyRingColor: KelmPalette.isDark ? KelmPalette.blueText : KelmPalette.onBlue

    function keyOn(row, index) {
        return keyboardIn && !keyOnGap && controller.keyRow === row && controller.keyIndex === index
    }
    // Takes the keyboard for the sections when it fell out of the shell (its holder went).
    // (Out of the shell, or left with the tutorial's loader, a focus scope.)
    function reclaimKeyboard() {
        const focused = shell.Window.activeFocusItem
        let holder = focused
        while (holder && holder !== shell)
            holder = holder.parent
        if ((!holder || focused === tutorialLayer) && shell.visible)
            focusSections()
    }
    // The sections, for the tutorial's keyboard steps.
    function focusSections() { navKeys.forceActiveFocus(Qt.OtherFocusReason) }
    // The sections' stop of the Tab chain: while the tutorial shows, Tab goes round it and
    // the tutorial's own controls only, never into the dimmed page.
    readonly property Item sectionsStop: navKeys
    readonly property Item tutorial: tutorialLayer.item

    Item {
        id: navKeys
        objectName: "navKeys"
        activeFocusOnTab: true
        KeyNavigation.tab: shell.tutorial ? shell.tutorial.firstStop : null
        KeyNavigation.backtab: shell.tutorial ? shell.tutorial.lastStop : null
        Accessible.role: Accessible.PageTabList
        Accessible.name: "Разделы"
        onActiveFocusChanged: if (activeFocus && shell.ready) shell.controller.enterKeyboard()
        Keys.onShortcutOverride: event => event.accepted = shell.controller.overridesShortcut(event.key)
        Keys.onPressed: event => event.accepted = shell.controller.handleKey(event.key, event.modifiers)
    }

    // Ctrl+1 … Ctrl+9 open the sections in the order of the bar and then the panel;
    // Ctrl+Tab and Ctrl+Shift+Tab (or Ctrl+Page Down and Ctrl+Page Up) the next and the
    // previous one; F6 moves the keyboard between the page and the sections.
    readonly property bool shortcutsOn: ready && visible
    Shortcut { sequence: "Ctrl+1"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(1) }
    Shortcut { sequence: "Ctrl+2"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(2) }
    Shortcut { sequence: "Ctrl+3"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(3) }
    Shortcut { sequence: "Ctrl+4"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(4) }
    Shortcut { sequence: "Ctrl+5"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(5) }
    Shortcut { sequence: "Ctrl+6"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(6) }
    Shortcut { sequence: "Ctrl+7"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(7) }
    Shortcut { sequence: "Ctrl+8"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(8) }
    Shortcut { sequence: "Ctrl+9"; enabled: shell.shortcutsOn; onActivated: shell.controller.selectNumber(9) }
    Shortcut {
        sequences: ["Ctrl+Tab", "Ctrl+PgDown"]
        enabled: shell.shortcutsOn
        onActivated: shell.controller.selectNeighbour(1)
    }
    Shortcut {
        sequences: ["Ctrl+Shift+Tab", "Ctrl+Shift+Backtab", "Ctrl+PgUp"]
        enabled: shell.shortcutsOn
        onActivated: shell.controller.selectNeighbour(-1)
    }
    Shortcut {
        sequence: "F6"
        enabled: shell.shortcutsOn && !shell.tutorial
        onActivated: {
            const next = navKeys.activeFocus && body.frame ? body.frame.nextItemInFocusChain(true) : null
            if (next && next !== navKeys)
                next.forceActiveFocus(Qt.TabFocusReason)
            else
                navKeys.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // --- 1. The section on screen ----------------------------------------------------

    Item {
        id: body
        objectName: "navBody"
        anchors.fill: parent

        property Item frame: null

        // The page (and its controller) is built by the controller and goes with its
        // frame.
        function show(id) {
            const previous = body.frame
            const frame = pageFrame.createObject(body, {objectName: "section_" + id, sectionId: id,
                                                        opacity: previous ? 0 : 1})
            const page = shell.controller.createSectionPage(id, frame)
            if (!page) {
                frame.destroy()
                return
            }
            page.anchors.fill = frame
            body.frame = frame
            if (previous) {
                previous.leave()
                frame.enter()
            }
        }
    }

    Component {
        id: pageFrame

        // One section's page; pages cross-fade over 300 ms, and the one replaced goes.
        Item {
            id: frame

            property string sectionId
            readonly property bool active: body.frame === frame

            width: body.width
            height: body.height

            function enter() {
                fade.to = 1
                fade.restart()
            }
            function leave() {
                fade.to = 0
                fade.restart()
            }

            NumberAnimation {
                id: fade
                target: frame
                property: "opacity"
                duration: 300
                onFinished: {
                    if (!frame.active)
                        frame.destroy()
                }
            }
        }
    }

    // --- 2. A tap outside the panel closes it ----------------------------------------

    MouseArea {
        objectName: "panelScrim"
        anchors.fill: parent
        visible: shell.panelOpen
        onClicked: shell.controller.closePanel()
    }

    // --- 3. The floating panel -------------------------------------------------------

    Item {
        id: panelLayer
        anchors.fill: parent
        visible: shell.panelOpen

        // The panel takes every press inside it, so the layer below never closes it from
        // here; its handlers see the presses first.
        MouseArea {
            id: panelSurface
            objectName: "navPanel"

            x: 16
            width: parent.width - 32
            height: Math.min(chipArea.height + 32, shell.height * 0.4)
            y: shell.height - shell.kelmBarInset - 8 - height
            opacity: shell.panelValue
            transform: [
                Scale {
                    origin.x: panelSurface.width / 2
                    origin.y: panelSurface.height / 2
                    xScale: NavGeometry.panelScale(shell.panelValue)
                    yScale: NavGeometry.panelScale(shell.panelValue)
                },
                Translate { y: NavGeometry.panelSlide(shell.panelValue) }
            ]

            Rectangle {
                anchors.fill: parent
                // A shadow: its offsets set where it falls, they are no spacing.
                anchors.topMargin: 4
                anchors.bottomMargin: -6
                radius: KelmMetrics.radiusPanel
                color: KelmPalette.shadowSoft
            }

            Rectangle {
                anchors.fill: parent
                radius: KelmMetrics.radiusPanel
                // Opaque: nothing of the page behind reads through it.
                color: shell.scheme.surface
                border.width: KelmPalette.isDark ? 1 : 0
                border.color: KelmPalette.navBarEdge
            }

            // A downward fling closes it (not in edit mode).
            DragHandler {
                id: panelFling
                target: null
                xAxis.enabled: false
                enabled: !shell.editMode
                property real lastVelocity: 0
                onCentroidChanged: {
                    if (active)
                        lastVelocity = centroid.velocity.y
                }
                onActiveChanged: {
                    if (active)
                        lastVelocity = 0
                    else if (NavGeometry.closesPanel(lastVelocity))
                        shell.controller.closePanel()
                }
            }

            Flickable {
                id: panelFlick
                anchors.fill: parent
                anchors.margins: KelmMetrics.spaceLarge
                clip: true
                contentHeight: chipArea.height
                interactive: contentHeight > height
                boundsBehavior: Flickable.StopAtBounds

                // In edit mode the whole panel takes a section dropped outside the chips.
                DropArea {
                    objectName: "panelDropArea"
                    width: panelFlick.width
                    height: Math.max(chipArea.height, panelFlick.height)
                    enabled: shell.editMode
                    keys: [shell.dragKey]
                    onDropped: function (drop) {
                        const id = shell.draggingId
                        drop.accept()
                        shell.deferDrop(function () { shell.controller.dropOnPanel(id) })
                    }
                }

                Item {
                    id: chipArea

                    property var sizes: []
                    readonly property var layout: NavGeometry.centredWrap(sizes, width - 8, 8, 8)
                    readonly property real maxChipWidth: NavGeometry.panelChipMaxWidth(shell.width)

                    function measure() {
                        const next = []
                        for (let i = 0; i < chipRepeater.count; ++i) {
                            const chip = chipRepeater.itemAt(i)
                            next.push(chip ? Qt.size(chip.width, chip.height) : Qt.size(0, 0))
                        }
                        sizes = next
                    }

                    width: panelFlick.width
                    height: layout.height + 8

                    Repeater {
                        id: chipRepeater
                        model: shell.panelItems
                        onItemAdded: {
                            Qt.callLater(chipArea.measure)
                            Qt.callLater(shell.updateFirstItems)
                        }
                        onItemRemoved: {
                            Qt.callLater(chipArea.measure)
                            Qt.callLater(shell.updateFirstItems)
                        }

                        delegate: Item {
                            id: chipSlot
                            objectName: "panel_" + modelData.id

                            readonly property bool dragged: shell.draggingId === modelData.id
                            readonly property var position: index < chipArea.layout.positions.length
                                                            ? chipArea.layout.positions[index] : Qt.point(0, 0)

                            x: 4 + position.x
                            y: 4 + position.y
                            width: chip.width
                            height: chip.height
                            onWidthChanged: Qt.callLater(chipArea.measure)
                            onHeightChanged: Qt.callLater(chipArea.measure)

                            readonly property bool carried: shell.ready && shell.controller.keyGrabId === modelData.id

                            KelmWobble {
                                anchors.fill: parent
                                running: shell.editMode && !chipSlot.dragged && !chipSlot.carried
                                opacity: chipSlot.dragged ? 0 : chipSlot.carried ? 0.4 : 1

                                NavPanelChip {
                                    id: chip
                                    item: modelData
                                    current: modelData.id === shell.currentId
                                    maxWidth: chipArea.maxChipWidth
                                }
                            }

                            KelmFocusRing {
                                objectName: "chipFocusRing"
                                shown: shell.keyOn(1, index)
                                gap: KelmMetrics.spaceHairline
                                radius: KelmMetrics.radiusLarge + gap
                            }

                            // Outlined while another section is dragged over it.
                            Rectangle {
                                anchors.fill: parent
                                radius: KelmMetrics.radiusLarge
                                color: "transparent"
                                border.width: 2
                                border.color: chipDrop.containsDrag && !chipSlot.dragged ? shell.scheme.primary
                                                                                          : "transparent"
                            }

                            TapHandler {
                                enabled: !shell.editMode
                                longPressThreshold: 0.5
                                onTapped: shell.controller.selectItem(modelData.id)
                                onLongPressed: shell.controller.activateEditMode()
                            }

                            DropArea {
                                id: chipDrop
                                anchors.fill: parent
                                enabled: shell.editMode
                                keys: [shell.dragKey]
                                onDropped: function (drop) {
                                    const id = shell.draggingId
                                    const at = index
                                    drop.accept()
                                    shell.deferDrop(function () { shell.controller.dropOnChip(id, at) })
                                }
                            }

                            DragHandler {
                                target: null
                                enabled: shell.editMode
                                onActiveChanged: {
                                    if (active)
                                        shell.startDrag(chipSlot, modelData, true, centroid.pressPosition)
                                    else
                                        shell.endDrag()
                                }
                                onCentroidChanged: {
                                    if (active)
                                        shell.moveDrag(centroid.scenePosition)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // --- 4. The bottom bar -----------------------------------------------------------

    // The bar takes every press on it; its own handlers (and those of its items) see the
    // presses first, so a swipe that starts on an item still opens the panel.
    MouseArea {
        id: bar
        objectName: "navBar"

        // Sections plus the insertion gap while one shows; the width follows a change of
        // the count over 250 ms, and the window at once.
        readonly property int count: shell.barItems.length + (shell.insertIndex >= 0 ? 1 : 0)
        property real animatedCount: count
        Behavior on animatedCount {
            NumberAnimation { duration: 250; easing.type: Easing.OutCubic }
        }

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmMetrics.spaceSmallPlus
        width: NavGeometry.barWidth(shell.width, animatedCount)
        height: handleRow.height + 6 + itemRow.height + 8

        Rectangle {
            anchors.fill: parent
            // A shadow: its offsets set where it falls, they are no spacing.
            anchors.topMargin: 3
            anchors.bottomMargin: -4
            radius: KelmMetrics.radiusBar
            color: KelmPalette.isDark ? KelmPalette.shadowStrong : KelmPalette.shadow
        }

        // In the dark palette the bar has the cards' colour: its outline keeps it apart
        // from a card that scrolls under it.
        Rectangle {
            objectName: "navBarSurface"
            anchors.fill: parent
            radius: KelmMetrics.radiusBar
            color: KelmPalette.isDark ? KelmPalette.surface : KelmPalette.navBar
            border.width: KelmPalette.isDark ? 1 : 0
            border.color: KelmPalette.navBarEdge
        }

        // An upward swipe opens the panel (not in edit mode).
        DragHandler {
            id: barSwipe
            target: null
            xAxis.enabled: false
            enabled: shell.ready && !shell.editMode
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
                    shell.controller.openPanel()
                }
            }
        }

        // The handle: opens and closes the panel, red while the server is unreachable.
        Item {
            id: handleRow
            objectName: "navHandleRow"
            width: parent.width
            height: 16 + handle.height

            Item {
                id: handle
                objectName: "navHandle"
                anchors.centerIn: parent
                width: 32 + (shell.unreachable ? 12 : 0)
                height: 4 + (shell.unreachable ? 12 : 0)

                Rectangle {
                    objectName: "navHandleBar"
                    anchors.centerIn: parent
                    width: 32
                    height: 4
                    radius: height / 2
                    color: shell.unreachable ? KelmPalette.alert : KelmPalette.navHandle
                }

                HoverHandler {
                    id: handleHover
                }

                KelmToolTip {
                    objectName: "offlineTooltip"
                    visible: shell.unreachable && handleHover.hovered
                    text: "Нет связи с сервером ЛАРИ. Показаны сохранённые данные, обновление повторится само."
                    y: -implicitHeight - 14
                }
            }

            TapHandler {
                onTapped: shell.panelOpen ? shell.controller.closePanel() : shell.controller.openPanel()
            }
        }

        Item {
            id: itemRow
            objectName: "navItemRow"

            readonly property real slot: NavGeometry.slotWidth(width, bar.count)

            x: 8
            y: handleRow.height + 6
            width: bar.width - 16
            height: 60

            DropArea {
                objectName: "barDropArea"
                anchors.fill: parent
                enabled: shell.editMode
                keys: [shell.dragKey]
                onEntered: function (drag) { shell.controller.hoverBar(shell.draggingId, drag.x, width) }
                onPositionChanged: function (drag) { shell.controller.hoverBar(shell.draggingId, drag.x, width) }
                onExited: shell.controller.leaveBar()
                onDropped: function (drop) {
                    const id = shell.draggingId
                    const x = drop.x
                    const w = width
                    drop.accept()
                    shell.deferDrop(function () { shell.controller.dropOnBar(id, x, w) })
                }
            }

            NavDropPlaceholder {
                objectName: "insertPlaceholder"
                visible: shell.insertIndex >= 0
                x: itemRow.slot * Math.max(shell.insertIndex, 0)
                anchors.verticalCenter: parent.verticalCenter
                slotWidth: itemRow.slot

                KelmFocusRing {
                    shown: shell.keyOnGap
                    gap: 0
                    radius: KelmMetrics.radiusLarge
                    border.color: shell.keyRingColor
                }
            }

            Repeater {
                id: barRepeater
                model: shell.barItems
                onItemAdded: Qt.callLater(shell.updateFirstItems)
                onItemRemoved: Qt.callLater(shell.updateFirstItems)

                delegate: Item {
                    id: barSlot
                    objectName: "bar_" + modelData.id

                    readonly property bool dragged: shell.draggingId === modelData.id
                    readonly property bool selected: modelData.id === shell.currentId && !shell.editMode
                    readonly property int gapBefore: shell.insertIndex >= 0 && index >= shell.insertIndex ? 1 : 0

                    x: itemRow.slot * (index + gapBefore)
                    width: itemRow.slot
                    height: itemRow.height

                    readonly property bool carried: shell.ready && shell.controller.keyGrabId === modelData.id

                    KelmWobble {
                        anchors.fill: parent
                        running: shell.editMode && !barSlot.dragged && !barSlot.carried
                        opacity: barSlot.dragged ? 0 : barSlot.carried ? 0.4 : 1

                        NavBarItem {
                            anchors.fill: parent
                            item: modelData
                            selected: barSlot.selected
                            slotWidth: itemRow.slot
                        }
                    }

                    NavDropPlaceholder {
                        objectName: "replacePlaceholder"
                        visible: shell.hoverIndex === index
                        opacity: 0.8
                        anchors.verticalCenter: parent.verticalCenter
                        slotWidth: itemRow.slot
                    }

                    KelmFocusRing {
                        objectName: "barFocusRing"
                        shown: shell.keyOn(0, index)
                        gap: 0
                        radius: KelmMetrics.radiusLarge
                        border.color: shell.keyRingColor
                    }

                    // A round ripple under the pointer.
                    Rectangle {
                        anchors.centerIn: parent
                        width: Math.min(parent.width, parent.height)
                        height: width
                        radius: width / 2
                        color: KelmPalette.navInactive
                        opacity: tap.pressed ? 0.16 : 0
                        Behavior on opacity { NumberAnimation { duration: 120 } }
                    }

                    TapHandler {
                        id: tap
                        enabled: !shell.editMode
                        longPressThreshold: 0.5
                        onTapped: shell.controller.selectItem(modelData.id)
                        onLongPressed: shell.controller.activateEditMode()
                    }

                    DragHandler {
                        target: null
                        enabled: shell.editMode
                        onActiveChanged: {
                            if (active)
                                shell.startDrag(barSlot, modelData, false, centroid.pressPosition)
                            else
                                shell.endDrag()
                        }
                        onCentroidChanged: {
                            if (active)
                                shell.moveDrag(centroid.scenePosition)
                        }
                    }
                }
            }
        }
    }

    // --- 5. The tutorial ---------------------------------------------------------------

    Loader {
        id: tutorialLayer
        objectName: "tutorialLayer"
        anchors.fill: parent
        active: shell.ready && shell.controller.tutorialVisible
        // The keyboard the overlay had goes back to the sections.
        onActiveChanged: if (!active) Qt.callLater(shell.reclaimKeyboard)

        sourceComponent: Component {
            TutorialOverlay {
                shellView: shell
                step: shell.controller.tutorialStep
                panelValue: shell.panelValue
                topInset: shell.topInset
                onOpenPanel: shell.controller.openPanel()
                onSkip: shell.controller.skipTutorial()
                onFinish: shell.controller.finishTutorial()
            }
        }
    }

    // The copy of a dragged section that follows the pointer; drop targets see it. It is
    // lifted off whatever it passes over: a shadow, the surface it came from and an
    // outline in the primary colour, so it stays clear over the bar and the panel alike.
    Item {
        id: dragProxy
        objectName: "dragProxy"
        visible: shell.draggingId !== ""
        opacity: 0.8
        Drag.keys: [shell.dragKey]
        Drag.source: dragProxy

        readonly property real radius: shell.draggingChip ? 16 : 20

        Rectangle {
            anchors.fill: parent
            // A shadow: its offsets set where it falls, they are no spacing.
            anchors.topMargin: 3
            anchors.bottomMargin: -5
            radius: dragProxy.radius + 2
            color: KelmPalette.shadowStrong
        }
        Rectangle {
            objectName: "dragProxySurface"
            anchors.fill: parent
            radius: dragProxy.radius
            color: shell.draggingChip || KelmPalette.isDark ? shell.scheme.surface : KelmPalette.navBar
            border.width: 2
            border.color: shell.scheme.primary
        }

        NavBarItem {
            anchors.fill: parent
            visible: !shell.draggingChip
            item: shell.draggingItem
            slotWidth: dragProxy.width
        }
        NavPanelChip {
            visible: shell.draggingChip
            item: shell.draggingItem
            current: shell.draggingItem.id === shell.currentId
            maxWidth: dragProxy.width
        }
    }
}
