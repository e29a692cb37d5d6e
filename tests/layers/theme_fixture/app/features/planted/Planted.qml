import QtQuick

// Bare numbers the theme size check must report (the column's spacing, PlantedSize,
// PlantedMargin's left margin, PlantedInline) beside what it must let pass.
Column {
    spacing: 12
    Text { objectName: "PlantedSize"; font.pixelSize: 14 }
    Item {
        objectName: "PlantedMargin"
        anchors.leftMargin: 16
        anchors.bottomMargin: -4
    }
    Text { text: "PlantedInline"; font.pixelSize: 13 }
    Text {
        topPadding: 0
        bottomPadding: KelmMetrics.spaceSmall
        font.letterSpacing: 1
        font.pixelSize: 40 // the screen's figure
    }
    Text {
        // The glyph stands in for a picture.
        font.pixelSize: 32
    }
}
