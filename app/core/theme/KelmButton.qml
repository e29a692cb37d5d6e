import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kelmor

// A button of the student theme. kind: "filled" and "elevated" (brand fill, white
// text), "tonal" (a soft brand tint with brand text), "outlined" (brand outline and text)
// or "text" (brand text only). `iconOutline`, an SVG outline on the 24 × 24 grid taken
// from a feature's icon set, puts an icon before the text.
//
// While `busy` it shows a spinner and `busyText` in place of its text, keeps its colour
// and its size, and takes no clicks or keys. busyIndicator and busyLabel are those two
// parts, for a view that names them.
//
// Enter presses a focused button as Space does (Qt's own button knows only Space), once
// however long it is held. A button that answers Enter itself (Keys.onReturnPressed)
// keeps its own answer: the specific handler runs first and this one then hears nothing.
Button {
    id: control

    property string kind: "filled"
    property bool busy: false
    property string busyText: ""
    property string iconOutline: ""
    readonly property alias busyIndicator: spinner
    readonly property alias busyLabel: busyLabel
    readonly property bool solid: kind === "filled" || kind === "elevated"
    // Text and icon; a text button on a dark bar sets its own. In the terminal look a
    // button without a fill of its own is white: the old monitor's edges darken the
    // corners where back buttons stand to half, and the brand's light blue would not read
    // there.
    property color foregroundColor: solid || (KelmTheme.terminal && kind !== "tonal") ? KelmPalette.onBlue
                                                                                      : KelmPalette.blueText
    // A busy button looks as an enabled one does.
    readonly property bool lookEnabled: enabled || busy
    readonly property color disabledFill: Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.12)
    // The keyboard stays here while the button is busy or disabled by the work it started.
    readonly property KelmFocusHold focusHold: KelmFocusHold { owner: control }

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: kind === "text" ? KelmMetrics.compactControlHeight : KelmMetrics.controlHeight
    topInset: 0
    bottomInset: 0
    leftPadding: kind === "text" ? KelmMetrics.spaceMedium : KelmMetrics.spaceHuge
    rightPadding: kind === "text" ? KelmMetrics.spaceMedium : KelmMetrics.spaceHuge
    font.pixelSize: KelmMetrics.fontBody
    font.capitalization: Font.MixedCase
    font.weight: kind === "filled" ? 700 : 500
    font.letterSpacing: 0.1

    Keys.onPressed: (event) => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return
        event.accepted = true
        if (!event.isAutoRepeat)
            control.clicked()
    }

    states: State {
        name: "busy"
        when: control.busy
        PropertyChanges { target: control; enabled: false }
    }

    contentItem: Item {
        readonly property real iconRoom: glyph.visible ? glyph.width + face.spacing : 0
        implicitWidth: iconRoom + label.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, glyph.visible ? glyph.height : 0)

        Row {
            id: face
            anchors.centerIn: parent
            visible: !control.busy
            spacing: KelmMetrics.spaceSmall
            opacity: control.enabled ? 1 : 0.38

            KelmOutlineIcon {
                id: glyph
                objectName: "buttonIcon"
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconOutline !== ""
                width: KelmMetrics.smallIconSize
                height: KelmMetrics.smallIconSize
                outline: control.iconOutline
                color: control.foregroundColor
            }
            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, face.parent.width - face.parent.iconRoom)
                text: control.text
                font: control.font
                color: control.foregroundColor
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }

        RowLayout {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            visible: control.busy
            spacing: KelmMetrics.spaceSmallPlus

            KelmBusyIndicator {
                id: spinner
                Layout.preferredWidth: KelmMetrics.smallIconSize
                Layout.preferredHeight: KelmMetrics.smallIconSize
                running: control.busy
                Material.accent: control.foregroundColor
                padding: 0
            }
            Label {
                id: busyLabel
                Layout.fillWidth: true
                visible: text !== ""
                text: control.busyText
                color: control.foregroundColor
                // A step below the label, in regular weight.
                font.family: control.font.family
                font.pixelSize: control.font.pixelSize - 1
                font.weight: Font.Normal
                font.letterSpacing: 0
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }

    background: Rectangle {
        radius: KelmMetrics.radiusLarge
        color: control.solid ? (control.lookEnabled ? KelmPalette.blue : control.disabledFill)
                             : control.kind === "tonal" ? (control.lookEnabled ? KelmPalette.blueSoft : control.disabledFill)
                                                        : "transparent"
        border.width: control.kind === "outlined" ? 1.5 : 0
        border.color: control.lookEnabled ? KelmPalette.blueText : control.disabledFill

        KelmFocusRing {
            objectName: "focusRing"
            shown: control.visualFocus
            radius: parent.radius + gap
        }

        // Hover and press state layer.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.foregroundColor
            opacity: control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
    }
}
