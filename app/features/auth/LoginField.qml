import QtQuick
import Kelmor

// A filled text input of the login screen, drawn with Qt Quick alone as the theme's text
// field is. The label sits inside the field while it is empty and unfocused, and floats
// to its top-left corner otherwise; it starts where the text does, so a field with a
// leading icon widens its left padding.
TextInput {
    id: field

    property string label

    readonly property bool floating: activeFocus || text.length > 0
    // Whether the field's window is on screen: one started in the tray, hidden or
    // minimised blinks no caret, and the caret's blinking starts when it shows.
    readonly property bool windowShown: Window.visibility !== Window.Hidden && Window.visibility !== Window.Minimized

    height: KelmMetrics.largeControlHeight
    leftPadding: KelmMetrics.spaceLarge
    rightPadding: KelmMetrics.spaceLarge
    topPadding: label.length > 0 ? KelmMetrics.spaceHuge : KelmMetrics.spaceLarge
    bottomPadding: label.length > 0 ? KelmMetrics.spaceSmall : KelmMetrics.spaceLarge
    verticalAlignment: TextInput.AlignVCenter
    activeFocusOnTab: true
    selectByMouse: true
    color: KelmPalette.ink
    selectionColor: KelmPalette.blueSoft
    selectedTextColor: KelmPalette.ink
    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBodyLarge

    Accessible.role: Accessible.EditableText
    Accessible.name: label
    Accessible.focusable: true

    // The caret blinks for ten seconds after the field gains the keyboard, its text or
    // caret moves or its window comes on screen, then stays lit: a window left open on a
    // form wakes nobody, and one that is not on screen does not blink at all.
    cursorDelegate: Rectangle {
        id: caret

        readonly property int blinksLeftAtStart: 20
        property int blinksLeft: blinksLeftAtStart

        // A full lit half-period from now. The timer runs only as its binding says: a
        // restart of a stopped one would start it without the keyboard or off screen.
        function wake() {
            opacity = 1
            blinksLeft = blinksLeftAtStart
            if (blink.running)
                blink.restart()
        }

        width: 2
        color: KelmPalette.blueText
        visible: field.activeFocus && !field.readOnly && field.selectionStart === field.selectionEnd

        Connections {
            target: field
            function onCursorPositionChanged() { caret.wake() }
            function onActiveFocusChanged() { caret.wake() }
            function onWindowShownChanged() { caret.wake() }
        }

        Timer {
            id: blink
            objectName: "caretBlink"
            interval: Qt.styleHints.cursorFlashTime / 2
            repeat: true
            running: field.activeFocus && !field.readOnly && field.windowShown && interval > 0 && caret.blinksLeft > 0
            onTriggered: {
                caret.opacity = caret.opacity > 0 ? 0 : 1
                caret.blinksLeft -= 1
            }
        }
    }

    // The fill, its outline and the label, under the text.
    Rectangle {
        z: -1
        anchors.fill: parent
        radius: KelmMetrics.radiusMedium
        color: KelmPalette.surfaceLow
        border.width: field.activeFocus || field.enabled ? 1.5 : 1
        border.color: field.activeFocus ? KelmPalette.blueText : KelmPalette.blueSoft

        Text {
            visible: field.label.length > 0
            text: field.label
            x: field.leftPadding
            y: field.floating ? 7 : (parent.height - height) / 2
            color: field.activeFocus ? KelmPalette.blueText : KelmPalette.muted
            font.family: field.font.family
            font.pixelSize: field.floating ? 12 : 16
        }
    }
}
