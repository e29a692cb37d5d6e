import QtQuick
import QtQuick.Layouts
import Kelmor

// One lesson in full width: "<date> · <time>" in the accent, the title, then the kind and
// on the next line the room. `lesson` is a lessonView map.
TeacherCard {
    id: card

    required property var lesson

    Text {
        Layout.fillWidth: true
        text: card.lesson.shortDate + " · " + card.lesson.time
        font: TeacherTheme.fonts.labelLarge
        color: TeacherTheme.primary
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: card.lesson.title
        font: TeacherTheme.fonts.titleLarge
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        visible: text !== ""
        text: card.lesson.kind
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        visible: text !== ""
        text: card.lesson.room
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
}
