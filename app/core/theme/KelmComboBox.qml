import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A drop-down choice of the student theme: the stock Material box, its list in a themed
// popup (surface colour, the theme's font; the chosen entry in the theme's blue).
ComboBox {
    id: box

    delegate: MenuItem {
        width: ListView.view.width
        text: box.textRole ? (Array.isArray(box.model) ? modelData[box.textRole] : model[box.textRole]) : modelData
        Material.foreground: box.currentIndex === index ? KelmPalette.blueText : KelmPalette.ink
        highlighted: box.highlightedIndex === index
        hoverEnabled: box.hoverEnabled
    }

    popup: KelmPopup {
        objectName: "choicesPopup"
        y: box.height - 6
        width: box.width
        height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding,
                         box.Window.height - topMargin - bottomMargin)
        topMargin: KelmMetrics.spaceMedium
        bottomMargin: KelmMetrics.spaceMedium
        topPadding: KelmMetrics.spaceXSmall
        bottomPadding: KelmMetrics.spaceXSmall

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: box.delegateModel
            currentIndex: box.highlightedIndex
            highlightMoveDuration: 0
            ScrollIndicator.vertical: ScrollIndicator {}
        }
    }
}
