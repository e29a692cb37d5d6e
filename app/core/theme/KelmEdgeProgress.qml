import QtQuick
import Kelmor

// The busy line along the rounded bottom edge of the header card. A bright segment of
// 28 % of the edge runs from left to right every 1.5 s; with reduced motion it stands
// still.
KelmEdgeProgressLine {
    id: line

    property real controllerValue: 0

    objectName: "kelmEdgeProgress"
    trackColor: KelmPalette.blueSoft
    segmentColor: KelmPalette.blueBright
    progress: KelmMotion.reduced ? KelmMotion.reducedEdgeProgress : controllerValue

    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Обновление данных"

    NumberAnimation on controllerValue {
        from: 0
        to: 1
        duration: KelmMotion.edgeProgressPeriod
        loops: Animation.Infinite
        running: !KelmMotion.reduced
    }
}
