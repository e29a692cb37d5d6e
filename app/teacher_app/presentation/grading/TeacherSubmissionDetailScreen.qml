import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Работа студента": one attempt with its number, date and states, the submitted text,
// the attached files (opened from copies saved on the device) and the way to grading.
TeacherPresentation {
    id: page
    objectName: "submissionDetailScreen"

    required property TeacherSubmissionDetailController controller
    property string title: "Работа студента"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "detailRefreshIcon"
            iconName: "refresh"
            tip: "Обновить работу"
            enabled: !page.controller.loading
            onClicked: page.controller.refresh()
        }
    }

    Flickable {
        id: flick
        objectName: "detailFlick"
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
            width: Math.min(1000, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "detailName"
                Layout.fillWidth: true
                text: page.controller.displayName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "detailAssignment"
                Layout.fillWidth: true
                text: page.controller.assignmentName
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            KelmBusyIndicator {
                objectName: "detailLoading"
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.loading
                running: visible
            }
            TeacherNotice {
                objectName: "detailStored"
                Layout.fillWidth: true
                visible: page.controller.storedNote !== ""
                icon: "cloudOff"
                text: page.controller.storedNote
            }
            TeacherNotice {
                objectName: "detailMessage"
                Layout.fillWidth: true
                visible: page.controller.message !== ""
                icon: "error"
                text: page.controller.message
            }

            TeacherCard {
                objectName: "detailAttempt"
                Layout.fillWidth: true
                visible: page.controller.shown

                Text {
                    objectName: "detailAttemptLine"
                    Layout.fillWidth: true
                    text: page.controller.attemptLine
                    font: TeacherTheme.fonts.titleMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "detailStatus"
                    Layout.fillWidth: true
                    text: page.controller.statusText
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "detailReview"
                    Layout.fillWidth: true
                    text: page.controller.reviewLabel
                    font: TeacherTheme.fonts.titleMedium
                    color: TeacherTheme.primary
                    wrapMode: Text.Wrap
                }
            }
            TeacherNotice {
                objectName: "detailContentNote"
                Layout.fillWidth: true
                visible: page.controller.shown && page.controller.contentNote !== ""
                text: page.controller.contentNote
            }
            TeacherSectionTitle {
                Layout.fillWidth: true
                visible: page.controller.shown && page.controller.answerText !== ""
                text: "Текст ответа"
            }
            TeacherCard {
                Layout.fillWidth: true
                visible: page.controller.shown && page.controller.answerText !== ""
                TextEdit {
                    id: answer
                    objectName: "detailText"
                    Layout.fillWidth: true
                    readOnly: true
                    selectByMouse: true
                    selectByKeyboard: true
                    activeFocusOnTab: true
                    persistentSelection: true
                    textFormat: TextEdit.PlainText
                    text: page.controller.answerText
                    wrapMode: TextEdit.Wrap
                    font: TeacherTheme.fonts.bodyLarge
                    color: TeacherTheme.ink
                    selectionColor: TeacherTheme.primaryContainer
                    selectedTextColor: TeacherTheme.ink
                    KelmFocusRing {
                        anchors.fill: parent
                        anchors.margins: -KelmMetrics.spaceTiny
                        shown: answer.activeFocus
                        radius: KelmMetrics.spaceTiny
                        ringColor: TeacherTheme.focusRing
                    }
                }
            }
            TeacherSectionTitle {
                Layout.fillWidth: true
                visible: page.controller.shown && page.controller.files.length > 0
                text: "Вложения"
            }
            Repeater {
                model: page.controller.shown ? page.controller.files : []
                delegate: TeacherCard {
                    id: fileCard
                    required property var modelData
                    required property int index
                    objectName: "detailFile" + index
                    Layout.fillWidth: true

                    Text {
                        Layout.fillWidth: true
                        text: fileCard.modelData.name
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.WrapAnywhere
                    }
                    Text {
                        objectName: "detailFileSize" + fileCard.index
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: fileCard.modelData.size
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.secondaryText
                    }
                    TeacherButton {
                        objectName: "detailFileOpen" + fileCard.index
                        kind: "outlined"
                        iconName: "document"
                        enabled: !fileCard.modelData.opening
                        text: fileCard.modelData.opening ? "Открываем…" : "Открыть файл"
                        onClicked: page.controller.openFile(fileCard.index)
                    }
                }
            }
            TeacherButton {
                objectName: "detailRefresh"
                Layout.fillWidth: true
                kind: "outlined"
                iconName: "refresh"
                text: "Обновить"
                enabled: !page.controller.loading
                onClicked: page.controller.refresh()
            }
            TeacherButton {
                objectName: "detailGrade"
                Layout.fillWidth: true
                iconName: "edit"
                text: "Оценка и отзыв"
                enabled: !page.controller.loading && page.controller.shown
                onClicked: page.controller.grade()
            }
            // The grading criteria of the assignment (their view lands on its own).
            TeacherButton {
                objectName: "detailCriteria"
                Layout.fillWidth: true
                kind: "text"
                iconName: "checklist"
                text: "Критерии оценивания"
                onClicked: page.controller.openCriteria()
            }
        }
    }
}
