import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The receipt card of a service-centre application: each detail that has a value, its
// label above it. Left out entirely when no detail has one.
Rectangle {
    id: card
    objectName: "mfcApplicationInfo"

    // {label, value} per row, in order.
    property var rows: []

    visible: rows.length > 0
    implicitHeight: visible ? column.implicitHeight + 2 * KelmMetrics.spaceLarge : 0
    radius: KelmMetrics.radiusCard
    color: KelmPalette.surface

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceMedium

        Repeater {
            model: card.rows
            ColumnLayout {
                required property var modelData
                required property int index
                objectName: "mfcReceiptRow" + index
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Label {
                    objectName: "mfcReceiptLabel"
                    Layout.fillWidth: true
                    text: parent.modelData.label
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.labelMedium
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "mfcReceiptValue"
                    Layout.fillWidth: true
                    text: parent.modelData.value
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
