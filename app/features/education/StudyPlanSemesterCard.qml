import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One semester of the study plan: its number, course, count of disciplines and total
// hours; opened, one row per discipline with its form of control, hours and department.
KelmCard {
    id: card

    required property var modelData
    required property int index
    property bool expanded: false
    readonly property bool focused: header.activeFocus

    objectName: "planSemester" + modelData.semester
    contentPadding: 0

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        AbstractButton {
            id: header
            objectName: "planSemesterHeader" + card.modelData.semester
            Layout.fillWidth: true
            padding: KelmMetrics.spaceLarge
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: card.modelData.chip + ", " + card.modelData.course
            onClicked: card.expanded = !card.expanded
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()

            background: KelmHeaderBackground {
                control: header
            }

            contentItem: RowLayout {
                spacing: KelmMetrics.spaceSmallPlus

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceXSmall

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceSmallPlus

                        Rectangle {
                            implicitWidth: chipText.implicitWidth + 20
                            implicitHeight: chipText.implicitHeight + 8
                            radius: height / 2
                            color: KelmPalette.blue
                            Text {
                                id: chipText
                                objectName: "planSemesterChip"
                                anchors.centerIn: parent
                                text: card.modelData.chip
                                color: KelmPalette.onBlue
                                font.family: KelmTheme.fontFamily
                                font.pixelSize: KelmMetrics.fontLabel
                                font.weight: 700
                            }
                        }
                        Label {
                            objectName: "planSemesterCourse"
                            Layout.fillWidth: true
                            text: card.modelData.course
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.titleSmall
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "planSemesterCount"
                            text: card.modelData.count
                            color: KelmPalette.muted
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontLabel
                            font.weight: 600
                        }
                    }
                    Label {
                        objectName: "planSemesterHours"
                        Layout.fillWidth: true
                        text: card.modelData.hours
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodySmall
                    }
                }

                RecordIcon {
                    name: "expand_more"
                    color: KelmPalette.muted
                    rotation: card.expanded ? 180 : 0
                }
            }
        }

        ColumnLayout {
            objectName: "planSemesterRows" + card.modelData.semester
            visible: card.expanded
            Layout.fillWidth: true
            Layout.bottomMargin: KelmMetrics.spaceXSmall
            spacing: 0

            Repeater {
                model: card.modelData.disciplines
                delegate: ColumnLayout {
                    id: row

                    required property var modelData
                    required property int index
                    readonly property color controlColor: modelData.controlColor !== ""
                                                          ? modelData.controlColor
                                                          : KelmTheme.current.scheme.primary

                    objectName: "discipline" + index
                    Layout.fillWidth: true
                    Layout.leftMargin: KelmMetrics.spaceLarge
                    Layout.rightMargin: KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceXSmall

                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Qt.rgba(KelmPalette.outline.r, KelmPalette.outline.g, KelmPalette.outline.b, 0.2)
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceTiny
                        spacing: KelmMetrics.spaceSmall
                        Label {
                            objectName: "disciplineName"
                            Layout.fillWidth: true
                            text: row.modelData.subjectName
                            color: KelmPalette.ink
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontBody
                            font.weight: 600
                            wrapMode: Text.Wrap
                        }
                        Rectangle {
                            objectName: "disciplineControl"
                            property alias text: controlText.text
                            property alias textColor: controlText.color
                            visible: row.modelData.control !== ""
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: controlText.implicitWidth + 16
                            implicitHeight: controlText.implicitHeight + 6
                            radius: KelmMetrics.radiusSmall
                            color: Qt.rgba(row.controlColor.r, row.controlColor.g, row.controlColor.b, 0.14)
                            Text {
                                id: controlText
                                anchors.centerIn: parent
                                text: row.modelData.control
                                color: row.controlColor
                                font.family: KelmTheme.fontFamily
                                font.pixelSize: KelmMetrics.fontCaption
                                font.weight: 700
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceSmall
                        Flow {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceXSmall
                            Repeater {
                                model: row.modelData.hours
                                delegate: Rectangle {
                                    required property string modelData
                                    objectName: "hoursBadge"
                                    property alias text: hoursText.text
                                    implicitWidth: hoursText.implicitWidth + 14
                                    implicitHeight: hoursText.implicitHeight + 6
                                    width: implicitWidth
                                    height: implicitHeight
                                    radius: KelmMetrics.radiusSmall
                                    color: KelmPalette.background
                                    Text {
                                        id: hoursText
                                        anchors.centerIn: parent
                                        text: modelData
                                        color: KelmPalette.muted
                                        font.family: KelmTheme.fontFamily
                                        font.pixelSize: KelmMetrics.fontCaption
                                        font.weight: 600
                                    }
                                }
                            }
                        }
                        Label {
                            objectName: "disciplineTotal"
                            Layout.alignment: Qt.AlignTop
                            text: row.modelData.total
                            color: KelmPalette.ink
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontLabel
                            font.weight: 700
                        }
                    }

                    Label {
                        objectName: "disciplineKafedra"
                        visible: row.modelData.kafedra !== ""
                        Layout.fillWidth: true
                        Layout.bottomMargin: KelmMetrics.spaceTiny
                        text: row.modelData.kafedra
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodySmall
                        wrapMode: Text.Wrap
                    }
                    Item {
                        visible: row.modelData.kafedra === ""
                        implicitHeight: 4
                    }
                }
            }
        }
    }
}
