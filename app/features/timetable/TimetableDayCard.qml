import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One day of the week list: its title and summary, the weather, its lessons.
Rectangle {
    id: card
    required property var modelData
    required property int index
    required property Item screen
    readonly property bool isToday: modelData.isToday

    objectName: "dayCard" + index
    implicitHeight: content.implicitHeight + 28
    radius: KelmMetrics.radiusPanel
    color: KelmPalette.surface
    border.color: isToday ? KelmPalette.blueText : "transparent"
    border.width: isToday ? 1.5 : 0
    opacity: modelData.past ? 0.55 : 1

    ColumnLayout {
        id: content
        x: 16
        y: 14
        width: parent.width - 32
        spacing: KelmMetrics.spaceSmall

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Label {
                    objectName: "dayTitle"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: card.modelData.title
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                }
                Label {
                    objectName: "daySubtitle"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: card.modelData.subtitle
                    color: card.isToday ? KelmPalette.blueText : KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 600
                }
            }
            TimetableWeatherChip {
                objectName: "dayWeather"
                visible: card.modelData.weather !== ""
                text: card.modelData.weather
                onClicked: card.screen.openWeather(card.modelData.dateKey, card.modelData.weekday)
            }
        }

        Repeater {
            model: card.modelData.lessons
            ColumnLayout {
                id: lesson
                required property var modelData
                readonly property var colors: card.screen.chipColors(modelData.typeLabel)
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceXSmall
                TimetableGap {
                    Layout.fillWidth: true
                    visible: lesson.modelData.gap !== ""
                    compact: true
                    text: lesson.modelData.gap
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: KelmPalette.background }
                Item {
                    id: row
                    objectName: "lessonRow"
                    Layout.fillWidth: true
                    implicitHeight: columns.implicitHeight
                    // Tab reaches each lesson; Enter or Space opens its sheet.
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: lesson.modelData.start + " " + lesson.modelData.subject
                    Keys.onReturnPressed: open()
                    Keys.onEnterPressed: open()
                    Keys.onSpacePressed: open()
                    onActiveFocusChanged: if (activeFocus) card.screen.revealLesson(row)
                    function open() { card.screen.openLesson(card.modelData.dateKey, lesson.modelData.index) }
                    KelmFocusRing { shown: row.activeFocus; gap: 2 }
                    TapHandler { onTapped: row.open() }
                    RowLayout {
                        id: columns
                        width: parent.width
                        spacing: KelmMetrics.spaceMedium
                        ColumnLayout {
                            Layout.preferredWidth: 48
                            Layout.alignment: Qt.AlignTop
                            spacing: 0
                            Label { text: lesson.modelData.start; color: KelmPalette.ink; font.weight: 700 }
                            Label {
                                visible: lesson.modelData.end !== ""
                                text: lesson.modelData.end
                                color: KelmPalette.muted
                                font.pixelSize: KelmMetrics.fontLabel
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceTiny
                            Label {
                                objectName: "lessonSubject"
                                Layout.fillWidth: true
                                text: lesson.modelData.subject
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBodyLarge
                                font.weight: 600
                                wrapMode: Text.Wrap
                            }
                            Flow {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceXSmall
                                TimetableTypeChip {
                                    visible: lesson.modelData.typeLabel !== ""
                                    text: lesson.modelData.typeLabel
                                    color: lesson.colors.background
                                    textColor: lesson.colors.text
                                }
                                TimetableTypeChip {
                                    visible: lesson.modelData.subgroup !== ""
                                    text: lesson.modelData.subgroup
                                }
                                Label {
                                    visible: lesson.modelData.room !== ""
                                    text: lesson.modelData.room
                                    color: KelmPalette.muted
                                    font.pixelSize: KelmMetrics.fontLabel
                                    height: 22
                                    verticalAlignment: Text.AlignVCenter
                                }
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: lesson.modelData.teacher !== ""
                                text: lesson.modelData.teacher
                                color: KelmPalette.muted
                                font.pixelSize: KelmMetrics.fontLabel
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
        }
    }
}
