import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The forum pages' top bar: "Назад" (through the navigator, so that guards are asked) and
// the title, cut with an ellipsis.
RowLayout {
    id: bar

    required property Item page
    property string title

    spacing: KelmMetrics.spaceSmall
    KelmButton {
        objectName: "backButton"
        text: "Назад"
        kind: "text"
        onClicked: bar.page.StackView.view.backRequested()
    }
    Label {
        objectName: "forumTitle"
        Layout.fillWidth: true
        text: bar.title
        elide: Text.ElideRight
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontTitle
        font.weight: 800
    }
}
