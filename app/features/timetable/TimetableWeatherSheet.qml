import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The forecast of one day: its description, the maximum and minimum, and one row per
// hour from 06:00 to 23:00.
KelmSheet {
    id: sheet
    objectName: "weatherSheet"

    property var data: ({})

    height: Math.min(implicitContentHeight + topPadding + bottomPadding, (parent ? parent.height : 800) * 0.6)
    // Takes the keys while open: Escape closes it.
    focus: true
    // On a wide window the content keeps the width of the timetable's list.
    leftPadding: Math.max(0, (width - 760) / 2)
    rightPadding: leftPadding

    contentItem: ColumnLayout {
        spacing: KelmMetrics.spaceMedium
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: KelmMetrics.sheetHandleWidth; height: KelmMetrics.sheetHandleHeight; radius: height / 2
            color: KelmPalette.outline
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: KelmMetrics.spaceXLarge
            Layout.rightMargin: KelmMetrics.spaceXLarge
            spacing: KelmMetrics.spaceMedium
            // The weather glyph stands in for a picture, so it takes no text size.
            Label { text: sheet.data.icon || ""; font.pixelSize: 32 }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Label {
                    objectName: "weatherTitle"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: sheet.data.title || ""
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                }
                Label {
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: sheet.data.description || ""
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyMedium
                }
            }
            ColumnLayout {
                spacing: 0
                Label {
                    objectName: "weatherMax"
                    Layout.alignment: Qt.AlignRight
                    text: sheet.data.max || ""
                    color: sheet.data.maxColor || KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle; font.weight: 800
                }
                Label {
                    Layout.alignment: Qt.AlignRight
                    text: sheet.data.min || ""
                    color: sheet.data.minColor || KelmPalette.muted
                    opacity: 0.7
                    font.pixelSize: KelmMetrics.fontBody; font.weight: 700
                }
            }
        }
        KelmDivider { Layout.fillWidth: true }
        Label {
            objectName: "weatherNoHours"
            Layout.leftMargin: KelmMetrics.spaceXLarge
            visible: !sheet.data.hours || sheet.data.hours.length === 0
            text: "Нет почасовых данных"
            color: KelmPalette.muted
        }
        ListView {
            objectName: "weatherHours"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight
            clip: true
            visible: count > 0
            model: sheet.data.hours || []
            delegate: RowLayout {
                required property var modelData
                width: ListView.view.width - 40
                x: 20
                height: 36
                spacing: KelmMetrics.spaceSmallPlus
                Label { text: modelData.hour; color: KelmPalette.ink; font.weight: 700 }
                Label { text: modelData.icon }
                Label { text: modelData.temp; color: modelData.tempColor; font.weight: 700 }
                // A water drop: a round bottom under a pointed top.
                Item {
                    visible: modelData.precipitation !== ""
                    implicitWidth: 12
                    implicitHeight: 14
                    Rectangle {
                        x: 3; y: 1.5; width: 6; height: 6
                        rotation: 45
                        color: KelmPalette.precipitation
                    }
                    Rectangle {
                        x: 1.5; y: 4.5; width: 9; height: 9
                        radius: width / 2
                        color: KelmPalette.precipitation
                    }
                }
                Label {
                    objectName: "hourPrecipitation"
                    visible: modelData.precipitation !== ""
                    text: modelData.precipitation
                    color: KelmPalette.precipitation
                }
                Item { Layout.fillWidth: true }
                Label { text: modelData.description; color: KelmPalette.muted; elide: Text.ElideRight }
            }
        }
        Item { Layout.preferredHeight: 8 }
    }
}
