import QtQuick
import QtQuick.Controls
import Kelmor

// The file card of the create-achievement form under the student theme, with the pick
// and remove actions counted, and its state set by the test through the host.
KelmThemeScope {
    id: host

    property var fileName: null
    property var fileSize: null
    property bool busy: false
    property var progress: null
    property var progressLabel: null
    property bool actionsGiven: true
    property int picks: 0
    property int removals: 0

    PortfolioFileCard {
        objectName: "fileCard"
        x: KelmMetrics.spaceLarge
        y: KelmMetrics.spaceLarge
        width: host.width - 2 * KelmMetrics.spaceLarge
        fileName: host.fileName
        fileSize: host.fileSize
        busy: host.busy
        progress: host.progress
        progressLabel: host.progressLabel
        onPick: host.actionsGiven ? function() { host.picks += 1 } : null
        onRemove: host.actionsGiven ? function() { host.removals += 1 } : null
    }
}
