import QtQuick
import QtQuick.Controls
import Kelmor

// A titled card of (label, value) rows: each row the label in small muted text above the
// value in larger semi-bold selectable text, a thin line between rows.
Column {
    id: section

    property string title
    // [{label, value}, …]
    property var rows: []

    spacing: KelmMetrics.spaceTiny

    Label {
        objectName: "infoSectionTitle"
        x: KelmMetrics.spaceLarge + KelmMetrics.spaceTiny
        width: section.width - 2 * x
        text: section.title
        color: KelmPalette.ink
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontBodyLarge
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }

    KelmCard {
        width: section.width
        contentPadding: KelmMetrics.spaceLarge
        visible: section.rows.length > 0

        Column {
            width: parent.width
            spacing: 0

            Repeater {
                model: section.rows

                delegate: Column {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "infoRow_" + modelData.label
                    width: parent.width
                    spacing: KelmMetrics.spaceHairline
                    topPadding: index > 0 ? KelmMetrics.spaceMedium : 0

                    KelmDivider {
                        visible: row.index > 0
                        width: parent.width
                    }
                    Item {
                        visible: row.index > 0
                        width: 1
                        height: KelmMetrics.spaceSmall
                    }
                    Label {
                        objectName: "infoRowLabel"
                        width: parent.width
                        text: row.modelData.label
                        color: KelmPalette.muted
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontLabel
                        wrapMode: Text.Wrap
                    }
                    TextEdit {
                        objectName: "infoRowValue"
                        width: parent.width
                        text: row.modelData.value
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        activeFocusOnPress: true
                        color: KelmPalette.ink
                        selectionColor: KelmPalette.blueSoft
                        selectedTextColor: KelmPalette.ink
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontBodyLarge
                        font.weight: Font.DemiBold
                        wrapMode: TextEdit.Wrap
                    }
                }
            }
        }
    }
}
