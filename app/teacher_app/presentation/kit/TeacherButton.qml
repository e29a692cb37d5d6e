import QtQuick
import QtQuick.Controls
import Kelmor

// A button of the teacher side: "filled" (navy), "outlined", "text", and on the navy
// panel "white" (filled white) or "onNavy" (a text button in white). Label-large text, 52 high (58 with large text), corner radius 14, a ring
// while it has the keyboard.
Button {
    id: control

    property string kind: "filled"
    property string iconName: ""

    readonly property color ink: {
        if (!enabled)
            return TeacherTheme.outline
        if (kind === "filled")
            return TeacherTheme.surface
        if (kind === "white")
            return TeacherTheme.navy
        if (kind === "onNavy")
            return TeacherTheme.surface
        return TeacherTheme.primary
    }

    implicitHeight: Math.max(TeacherTheme.buttonHeight, implicitContentHeight + 2 * KelmMetrics.spaceMedium)
    implicitWidth: Math.max(TeacherTheme.buttonMinWidth, implicitContentWidth + leftPadding + rightPadding)
    leftPadding: TeacherTheme.buttonPaddingH
    rightPadding: TeacherTheme.buttonPaddingH
    topPadding: 0
    bottomPadding: 0
    font: TeacherTheme.fonts.labelLarge
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // Disabled while the work it started runs, it keeps the keyboard for when it is done.
    readonly property KelmFocusHold focusHold: KelmFocusHold { owner: control }

    // A label wider than the button wraps, and the button grows to hold it.
    // The label's one-line width comes from its metrics: the wrapped text's own implicit
    // width follows the width it is given, a loop once large text makes it wrap.
    TextMetrics {
        id: labelMetrics
        font: control.font
        text: control.text
    }
    contentItem: Item {
        implicitWidth: (icon.visible ? icon.width + row.spacing : 0) + label.oneLineWidth
        implicitHeight: Math.max(icon.visible ? icon.height : 0, label.height)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: KelmMetrics.spaceSmall
            TeacherIcon {
                id: icon
                visible: control.iconName !== ""
                name: control.iconName
                color: control.ink
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                objectName: "buttonText"
                readonly property real oneLineWidth: Math.ceil(labelMetrics.advanceWidth) + 1
                width: Math.min(oneLineWidth, control.availableWidth - (icon.visible ? icon.width + row.spacing : 0))
                text: control.text
                font: control.font
                color: control.ink
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: TeacherTheme.buttonRadius
        color: {
            if (control.kind === "filled")
                return control.enabled ? (control.down ? Qt.darker(TeacherTheme.primary, 1.2) : TeacherTheme.primary)
                                       : TeacherTheme.outlineLight
            if (control.kind === "white")
                return control.down ? TeacherTheme.primaryContainer : TeacherTheme.surface
            if (control.kind === "onNavy")
                return control.down || control.hovered ? Qt.lighter(TeacherTheme.navy, 1.4) : "transparent"
            return control.down || control.hovered ? TeacherTheme.primaryContainer : "transparent"
        }
        border.width: control.kind === "outlined" ? 1 : 0
        border.color: control.enabled ? TeacherTheme.outline : TeacherTheme.outlineLight

        KelmFocusRing {
            objectName: "focusRing"
            shown: control.visualFocus
            radius: TeacherTheme.buttonRadius
            ringColor: control.kind === "white" || control.kind === "onNavy" ? TeacherTheme.surface : TeacherTheme.focusRing
        }
    }
}
