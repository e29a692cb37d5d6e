import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "История изменений" of one attendance session: who opened and closed it, who checked in,
// which marks were corrected and why, when a local journal was imported.
TeacherPresentation {
    id: page
    objectName: "teacherAttendanceAuditScreen"

    required property TeacherAttendanceAuditController controller
    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "История изменений"
        onBack: page.StackView.view.backRequested()

        TeacherIconButton {
            objectName: "refreshAction"
            iconName: "refresh"
            tip: "Обновить историю"
            enabled: !page.controller.busy
            onClicked: page.controller.load()
        }
    }

    Flickable {
        id: flick
        objectName: "auditList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(TeacherTheme.contentMaxWidth, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "auditHeading"
                Layout.fillWidth: true
                text: page.controller.heading
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            ProgressBar {
                objectName: "busyBar"
                Layout.fillWidth: true
                visible: page.controller.busy
                indeterminate: visible
            }
            TeacherNotice {
                objectName: "errorNotice"
                Layout.fillWidth: true
                visible: page.controller.error !== ""
                icon: "error"
                text: page.controller.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TeacherButton {
                objectName: "retryButton"
                visible: page.controller.error !== ""
                enabled: !page.controller.busy
                kind: "outlined"
                iconName: "refresh"
                text: "Повторить"
                onClicked: page.controller.load()
            }
            Text {
                objectName: "emptyText"
                Layout.fillWidth: true
                visible: page.controller.empty
                text: "Изменений пока нет."
                font: TeacherTheme.fonts.bodyLarge
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }

            Repeater {
                model: page.controller.events
                delegate: TeacherCard {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "auditEvent" + index
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.title + ". " + modelData.moment

                    Text {
                        objectName: "eventTitle"
                        Layout.fillWidth: true
                        text: card.modelData.title
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "eventMoment"
                        Layout.fillWidth: true
                        text: card.modelData.moment
                        font: TeacherTheme.fonts.bodySmall
                        color: TeacherTheme.secondaryText
                    }
                    Text {
                        objectName: "eventActor"
                        Layout.fillWidth: true
                        text: card.modelData.actor
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "eventChange"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.modelData.change
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "eventNote"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.modelData.note
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.secondaryText
                        wrapMode: Text.Wrap
                    }
                }
            }
            TeacherButton {
                objectName: "earlierButton"
                visible: page.controller.hasEarlier
                enabled: !page.controller.busy
                kind: "text"
                iconName: "history"
                text: "Более ранние изменения"
                onClicked: page.controller.loadEarlier()
            }
        }
    }
}
