import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// Everything about one lesson: its details, the subject's forms of control, the
// teachers, the e-learning course and the choice of the student's own subgroup.
KelmSheet {
    id: sheet
    objectName: "lessonSheet"

    required property TimetableController controller
    property string dateKey
    property int lessonIndex: -1
    property var data: ({})
    property QtObject assessment: null

    function show(key, index) {
        dateKey = key
        lessonIndex = index
        data = controller.lessonSheet(key, index)
        assessment = controller.assessmentDetails(key, index)
        open()
    }

    height: Math.min(column.implicitHeight + topPadding + bottomPadding, parent ? parent.height : 800)
    // Takes the keys while open: Escape closes it, Tab walks its controls.
    focus: true
    // On a wide window the content keeps the width of the timetable's list.
    leftPadding: Math.max(0, (width - 760) / 2)
    rightPadding: leftPadding

    Connections {
        target: sheet.controller
        // A subgroup choice redraws the saved one.
        function onChanged() {
            if (sheet.opened)
                sheet.data = sheet.controller.lessonSheet(sheet.dateKey, sheet.lessonIndex)
        }
    }

    contentItem: Flickable {
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            x: 20
            width: parent.width - 40
            spacing: KelmMetrics.spaceMedium

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: KelmMetrics.sheetHandleWidth; height: KelmMetrics.sheetHandleHeight; radius: height / 2
                color: KelmPalette.outline
            }
            Label {
                objectName: "sheetSubject"
                Layout.fillWidth: true
                text: sheet.data.subject || ""
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleLarge
                wrapMode: Text.Wrap
            }
            Repeater {
                model: sheet.data.rows || []
                RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "sheetRow" + index
                    Layout.fillWidth: true
                    Label { text: modelData.label; color: KelmPalette.muted; Layout.preferredWidth: 110 }
                    Label {
                        objectName: "sheetValue"
                        Layout.fillWidth: true
                        text: modelData.value
                        color: KelmPalette.ink
                        font.weight: 600
                        wrapMode: Text.Wrap
                    }
                }
            }
            Loader {
                Layout.fillWidth: true
                active: sheet.assessment !== null
                sourceComponent: LessonAssessmentDetails { controller: sheet.assessment }
            }
            Repeater {
                model: sheet.data.teachers || []
                // The teacher's e-learning account, looked up by the printed name; the
                // tile closes the sheet on its way there.
                AbstractButton {
                    id: tile
                    required property var modelData
                    required property int index
                    objectName: "teacherTile" + index
                    Layout.fillWidth: true
                    implicitHeight: 64
                    padding: KelmMetrics.spaceMedium
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: modelData.name
                    onClicked: {
                        sheet.close()
                        sheet.controller.openTeacher(modelData.name)
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Rectangle {
                        radius: KelmMetrics.radiusLarge
                        color: KelmPalette.background
                        KelmFocusRing { shown: tile.visualFocus; gap: 2; radius: KelmMetrics.radiusTile }
                    }
                    contentItem: RowLayout {
                        spacing: KelmMetrics.spaceMedium
                        Rectangle {
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 40
                            radius: height / 2
                            color: KelmPalette.blueSoft
                            Label {
                                objectName: "teacherInitials"
                                anchors.centerIn: parent
                                text: tile.modelData.initials
                                color: KelmPalette.blueText
                                font.weight: 700
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceHairline
                            Label {
                                objectName: "teacherName"
                                Layout.fillWidth: true
                                text: tile.modelData.name
                                color: KelmPalette.ink
                                font.weight: 700
                                elide: Text.ElideRight
                            }
                            Label { text: "Профиль и сообщения в ЭОС"; color: KelmPalette.muted; font: KelmTheme.fonts.bodySmall }
                        }
                        Label { text: "›"; color: KelmPalette.muted; font.pixelSize: KelmMetrics.fontTitleLarge }
                    }
                }
            }
            EosLessonBridge {
                bridge: sheet.controller.bridge
                subject: sheet.data.subject || ""
                closeSheet: function () { sheet.close() }
            }
            ColumnLayout {
                objectName: "mySubgroup"
                Layout.fillWidth: true
                visible: (sheet.data.subgroups || []).length > 1
                spacing: KelmMetrics.spaceSmall
                Label { text: "Моя подгруппа"; color: KelmPalette.ink; font: KelmTheme.fonts.titleSmall }
                SubgroupChoiceChips {
                    Layout.fillWidth: true
                    subgroups: sheet.data.subgroups || []
                    selected: sheet.data.saved === undefined ? null : sheet.data.saved
                    onChanged: value => {
                        sheet.controller.chooseSubgroup(sheet.data.subject, value)
                        sheet.close()
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "Поменять можно здесь или в «Настройки → Подгруппы»."
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodySmall
                    wrapMode: Text.Wrap
                }
            }
            Item { Layout.preferredHeight: 16 }
        }
    }
}
