import QtQuick
import QtQuick.Layouts
import Kelmor

// One lesson as a row: the start in the accent over "до <end>", then the date, the title,
// the kind and the room. Side by side with a rule between when the row is wide enough for
// the text scale, else the time above the details.
TeacherCard {
    id: row

    required property var lesson
    // textScale named so that the binding follows it
    readonly property bool wide: TeacherTheme.textScale > 0 && TeacherTheme.wideLessonRow(width)

    GridLayout {
        Layout.fillWidth: true
        columns: row.wide ? 3 : 1
        columnSpacing: TeacherTheme.lessonGap
        rowSpacing: KelmMetrics.spaceLarge

        ColumnLayout {
            Layout.preferredWidth: row.wide ? TeacherTheme.lessonTimeWidth : -1
            Layout.alignment: Qt.AlignTop
            spacing: KelmMetrics.spaceHairline
            Text {
                objectName: "lessonStart"
                Layout.fillWidth: true
                text: row.lesson.start
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.primary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "lessonUntil"
                Layout.fillWidth: true
                visible: row.lesson.until !== ""
                text: "до " + row.lesson.until
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
            }
        }
        Rectangle {
            visible: row.wide
            Layout.preferredWidth: TeacherTheme.lessonRuleWidth
            Layout.preferredHeight: TeacherTheme.lessonRuleHeight
            radius: width / 2
            color: TeacherTheme.outlineLight
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceTiny
            Text {
                Layout.fillWidth: true
                text: row.lesson.teacherDate
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: row.lesson.title
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: row.lesson.kind
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                visible: row.lesson.room !== ""
                spacing: KelmMetrics.spaceTiny
                TeacherIcon {
                    name: "place"
                    color: TeacherTheme.secondaryText
                    Layout.preferredWidth: KelmMetrics.smallIconSize
                    Layout.preferredHeight: KelmMetrics.smallIconSize
                }
                Text {
                    Layout.fillWidth: true
                    text: row.lesson.room
                    font: TeacherTheme.fonts.bodySmall
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
