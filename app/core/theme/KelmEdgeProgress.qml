import QtQuick
import Kelmor

// The busy line along the rounded bottom edge of the header card. A bright segment of
// 28 % of the edge runs from left to right every 1.5 s; with reduced motion it stands
// still, and it stops while its window is not on screen.
KelmEdgeProgressLine {
    id: line

    // 0…1 along the edge, once every period.
    property real startedAt: 0
    readonly property real controllerValue: KelmMotion.loopPhaseAt(clock.time, startedAt, KelmMotion.edgeProgressPeriod)

    objectName: "kelmEdgeProgress"
    trackColor: KelmPalette.blueSoft
    segmentColor: KelmPalette.blueBright
    progress: KelmMotion.reduced ? KelmMotion.reducedEdgeProgress : controllerValue

    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Обновление данных"

    KelmFrameClock {
        id: clock
        running: !KelmMotion.reduced
        // Each run starts at the left end.
        onTickingChanged: if (ticking) line.startedAt = clock.time
    }
}
