import QtQuick
import QtQuick.Controls
import Kelmor

// A round icon button on the hero's blue (its `action`): the icon given as the child, a
// white tint on hover and press, a white focus ring, the tooltip `tip` on hover and
// keyboard focus. Enter, Return and Space press it.
//
//     action: Component {
//         KelmHeroIconButton {
//             tip: "Обновить"
//             onClicked: page.controller.reload()
//             CareerIcon { anchors.centerIn: parent; name: "refresh"; color: KelmPalette.onBlue }
//         }
//     }
AbstractButton {
    id: button

    property string tip
    default property alias glyph: holder.data
    // The keyboard stays here while the button is disabled by the work it started.
    readonly property KelmFocusHold focusHold: KelmFocusHold { owner: button }

    implicitWidth: KelmMetrics.controlHeight
    implicitHeight: KelmMetrics.controlHeight
    focusPolicy: Qt.StrongFocus
    Accessible.name: tip
    ToolTip.text: tip
    ToolTip.visible: tip.length > 0 && (hovered || visualFocus)
    ToolTip.delay: 500
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: height / 2
        color: KelmPalette.onBlue
        opacity: button.down ? 0.2 : button.hovered ? 0.12 : 0
    }
    contentItem: Item {
        Item {
            id: holder
            anchors.fill: parent
        }
        KelmFocusRing {
            shown: button.visualFocus
            gap: 0
            radius: height / 2
            border.color: KelmPalette.onBlue
        }
    }
}
