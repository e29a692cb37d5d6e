import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A drop-down choice of the student theme: the stock Material box, its list in a themed
// popup (surface colour, the theme's font; the chosen entry in the theme's blue). The list
// is as wide as its widest entry, within the window, so that a narrow box cuts no entry.
ComboBox {
    id: box

    FontMetrics {
        id: entryMetrics
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontBody
    }
    readonly property real widestEntry: {
        let widest = 0
        if (box.model === undefined)
            return widest
        for (let i = 0; i < box.count; ++i)
            widest = Math.max(widest, entryMetrics.advanceWidth(box.textAt(i)))
        return widest
    }

    delegate: KelmMenuItem {
        width: ListView.view.width
        text: box.textRole ? (Array.isArray(box.model) ? modelData[box.textRole] : model[box.textRole]) : modelData
        Material.foreground: box.currentIndex === index ? KelmPalette.blueText : KelmPalette.ink
        highlighted: box.highlightedIndex === index
        hoverEnabled: box.hoverEnabled
    }

    // The theme's box: Material's stock one draws a ripple, whose moving part Qt Quick's
    // software renderer paints at the window's top-left corner and leaves there, and a
    // shadow that renderer leaves out.
    background: Rectangle {
        objectName: "choiceBackground"
        implicitWidth: 120 // the stock box's width
        implicitHeight: box.Material.buttonHeight
        radius: KelmMetrics.radiusSmall
        color: KelmPalette.surface
        border.width: 1
        border.color: KelmPalette.outline

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KelmPalette.ink
            opacity: box.pressed ? 0.12 : box.hovered ? 0.06 : 0
        }
    }

    popup: KelmPopup {
        objectName: "choicesPopup"
        y: box.height - 6
        width: Math.min(Math.max(box.width, box.widestEntry + 2 * KelmMetrics.spaceLarge + KelmMetrics.spaceSmall),
                        box.Window.width > 0 ? box.Window.width - 2 * KelmMetrics.spaceMedium : Infinity)
        leftMargin: KelmMetrics.spaceMedium
        rightMargin: KelmMetrics.spaceMedium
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
