import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Для какого курса?": the courses in the repository's order, without stars; choosing one
// opens its attendance. Arrows move, Enter chooses, Escape closes.
TeacherSheet {
    id: sheet
    objectName: "courseChooser"

    required property TeacherWorkspaceController controller

    parent: Overlay.overlay
    height: (parent ? parent.height : implicitHeight) * 0.75
    onOpened: {
        for (let i = 0; i < chooserList.children.length; ++i) {
            const item = chooserList.children[i]
            if (item.objectName === "chooserCourse0") {
                item.forceActiveFocus(Qt.TabFocusReason)
                return
            }
        }
        chooserFlick.forceActiveFocus()
    }

    contentItem: Flickable {
        id: chooserFlick
        contentHeight: column.implicitHeight
        clip: true
        focus: true
        Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)

        ColumnLayout {
            id: column
            width: chooserFlick.width
            spacing: KelmMetrics.spaceMedium
            Text {
                Layout.fillWidth: true
                text: "Для какого курса?"
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Откроем журнал выбранного курса."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            AsyncList {
                id: chooserList
                objectName: "chooserCourses"
                Layout.fillWidth: true
                result: sheet.controller.courses
                emptyText: "Доступные курсы не найдены."
                delegate: TeacherCourseCard {
                    required property var modelData
                    required property int index
                    objectName: "chooserCourse" + index
                    Layout.fillWidth: true
                    course: modelData
                    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    onOpened: {
                        sheet.close()
                        sheet.controller.openAttendance(modelData)
                    }
                }
            }
        }
    }
}
