import QtQuick
import QtQuick.Layouts
import Kelmor

// One agenda item: "<kind> · <source>", the time (or "Время не указано"), the title, the
// detail, the lesson's kind and room, and for a course item its name with "Открыть курс".
TeacherCard {
    id: card

    required property var item
    signal openCourse()

    Text {
        Layout.fillWidth: true
        text: card.item.header
        font: TeacherTheme.fonts.bodySmall
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "agendaTime"
        Layout.fillWidth: true
        text: card.item.time
        font: TeacherTheme.fonts.titleMedium
        color: TeacherTheme.primary
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: card.item.title
        font: TeacherTheme.fonts.titleLarge
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Repeater {
        model: [card.item.detail, card.item.lessonKind, card.item.lessonRoom].filter(line => line !== "")
        delegate: Text {
            required property string modelData
            Layout.fillWidth: true
            text: modelData
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
    }
    Text {
        Layout.fillWidth: true
        visible: card.item.course !== ""
        text: card.item.course
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    TeacherButton {
        objectName: "agendaOpenCourse"
        visible: card.item.course !== ""
        kind: "outlined"
        text: "Открыть курс"
        onClicked: card.openCourse()
    }
}
