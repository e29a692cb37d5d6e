import QtQuick
import QtQuick.Controls
import Kelmor

// The strip of semester chips inside a header card: the owner's semesters with their
// course, the shown one on the card's surface colour and kept in view. It reaches past
// its place by the card's padding on both sides, so the first chip lines up with the
// card's text and the chips scroll out under the card's edges. A tap on another chip,
// or Enter on a focused one, reports it; the screen changes the selection. Left and Right
// move between the chips; a vertical mouse wheel scrolls the strip sideways.
Item {
    id: selector
    objectName: "semesterSelector"

    // [{number, course, selected, label}], ascending.
    property var chips: []
    // How far the strip reaches past its place on either side.
    property real bleed: enclosingHeroPadding()

    readonly property int chipWidth: 60
    readonly property int gap: 6
    readonly property int selectedIndex: {
        for (let i = 0; i < chips.length; ++i) {
            if (chips[i].selected)
                return i
        }
        return -1
    }
    readonly property int selectedNumber: selectedIndex >= 0 ? chips[selectedIndex].number : -1
    readonly property alias contentX: strip.contentX

    signal picked(int number)

    implicitWidth: 360
    implicitHeight: 60

    // The left padding of the header card that holds the strip, 0 outside one.
    function enclosingHeroPadding() {
        for (let at = parent; at; at = at.parent) {
            if (at.hasTitleRow !== undefined && at.leftPadding !== undefined)
                return at.leftPadding
        }
        return 0
    }

    function maxOffset() {
        return Math.max(0, strip.contentWidth - strip.width)
    }

    function offsetCentring(index) {
        const target = bleed + (chipWidth + gap) * index - (strip.width - chipWidth) / 2
        return Math.max(0, Math.min(maxOffset(), target))
    }

    // Centres the selected chip: scrolling there, or at once.
    function reveal(animate) {
        if (!visible || strip.width <= 0 || selectedIndex < 0)
            return
        const target = offsetCentring(selectedIndex)
        revealAnimation.stop()
        if (animate && !KelmMotion.reduced) {
            revealAnimation.to = target
            revealAnimation.start()
        } else {
            strip.contentX = target
        }
    }

    // Brings a chip that has the keyboard focus into view.
    function ensureVisible(index) {
        const left = bleed + (chipWidth + gap) * index
        if (left < strip.contentX || left + chipWidth > strip.contentX + strip.width)
            strip.contentX = offsetCentring(index)
    }

    // Moves the strip by a wheel's delta, never past either end.
    function scrollBy(delta) {
        revealAnimation.stop()
        strip.contentX = Math.max(0, Math.min(maxOffset(), strip.contentX + delta))
    }

    property bool revealed: false
    function revealFirst() {
        if (revealed || strip.width <= 0 || selectedIndex < 0)
            return
        revealed = true
        reveal(false)
    }
    Component.onCompleted: Qt.callLater(revealFirst)
    onSelectedNumberChanged: {
        if (revealed)
            Qt.callLater(reveal, true)
        else
            Qt.callLater(revealFirst)
    }
    onChipsChanged: {
        if (revealed && chips.length !== repeater.count)
            Qt.callLater(reveal, true)
    }

    NumberAnimation {
        id: revealAnimation
        target: strip
        property: "contentX"
        duration: 250
        easing.type: Easing.OutCubic
    }

    Flickable {
        id: strip
        objectName: "semesterStrip"
        x: -selector.bleed
        width: selector.width + 2 * selector.bleed
        height: selector.chipWidth
        contentWidth: row.width + 2 * selector.bleed
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        onWidthChanged: {
            if (selector.revealed)
                selector.reveal(false)
            else
                selector.revealFirst()
        }

        Row {
            id: row
            x: selector.bleed
            spacing: selector.gap

            Repeater {
                id: repeater
                model: selector.chips

                delegate: AbstractButton {
                    id: chip

                    required property var modelData
                    required property int index
                    readonly property bool selected: modelData.selected

                    objectName: "semesterChip" + modelData.number
                    width: selector.chipWidth
                    height: selector.chipWidth
                    focusPolicy: Qt.StrongFocus
                    hoverEnabled: true

                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.checkable: true
                    Accessible.checked: selected

                    onClicked: {
                        if (!selected)
                            selector.picked(modelData.number)
                    }
                    onActiveFocusChanged: {
                        if (activeFocus)
                            selector.ensureVisible(index)
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Keys.onLeftPressed: {
                        const previous = repeater.itemAt(index - 1)
                        if (previous)
                            previous.forceActiveFocus(Qt.TabFocusReason)
                    }
                    Keys.onRightPressed: {
                        const next = repeater.itemAt(index + 1)
                        if (next)
                            next.forceActiveFocus(Qt.TabFocusReason)
                    }

                    background: Rectangle {
                        radius: KelmMetrics.radiusTile
                        color: chip.selected ? KelmPalette.surface : KelmPalette.heroTint
                        border.width: chip.visualFocus ? 2 : 0
                        border.color: chip.selected ? KelmPalette.blueText : KelmPalette.onBlue
                        Behavior on color {
                            ColorAnimation { duration: 200 }
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: KelmPalette.onBlue
                            opacity: chip.selected ? 0 : chip.down ? 0.12 : chip.hovered ? 0.08 : 0
                        }
                    }

                    contentItem: Column {
                        spacing: 0
                        topPadding: (chip.height - numberText.implicitHeight - courseText.implicitHeight) / 2
                        Text {
                            id: numberText
                            objectName: "semesterChipNumber"
                            width: chip.width
                            horizontalAlignment: Text.AlignHCenter
                            text: chip.modelData.number
                            color: chip.selected ? KelmPalette.blueText : KelmPalette.onBlue
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontTitleLarge
                            font.weight: 800
                            Behavior on color {
                                ColorAnimation { duration: 200 }
                            }
                        }
                        Text {
                            id: courseText
                            objectName: "semesterChipCourse"
                            width: chip.width
                            horizontalAlignment: Text.AlignHCenter
                            text: chip.modelData.course + " курс"
                            color: chip.selected ? KelmPalette.muted : KelmPalette.heroMuted
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontCaption
                            font.weight: 600
                        }
                    }
                }
            }
        }

        // A wheel scrolls the strip sideways and stays with it, so a list around the
        // header does not move as well.
        MouseArea {
            objectName: "semesterStripWheel"
            width: strip.contentWidth
            height: strip.height
            acceptedButtons: Qt.NoButton
            onWheel: wheel => {
                let delta = 0
                if (wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0)
                    delta = -(wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.pixelDelta.y)
                else
                    delta = -(wheel.angleDelta.x !== 0 ? wheel.angleDelta.x : wheel.angleDelta.y) / 120 * 60
                if (delta === 0) {
                    wheel.accepted = false
                    return
                }
                wheel.accepted = true
                selector.scrollBy(delta)
            }
        }
    }
}
