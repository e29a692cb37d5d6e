import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Оценка и отзыв": the grade and the comment for one attempt, kept as a draft while the
// teacher types, reviewed against Moodle and published only after a confirmation. Leaving
// with unsaved text first stores it; a publication under way keeps the page.
TeacherPresentation {
    id: page
    objectName: "gradeEditorScreen"

    required property TeacherGradeEditorController controller
    property string title: "Оценка и отзыв"

    property LeaveGuard leaveGuard: LeaveGuard {
        active: page.controller.guarding
        onLeaveRequested: page.controller.leave()
    }

    appearance: controller.appearance

    Connections {
        target: page.controller
        function onLeaveFinished(close) {
            if (!close) {
                page.leaveGuard.refuse()
            } else if (page.leaveGuard.asking) {
                page.leaveGuard.allow()
            } else if (page.StackView.view) {
                page.StackView.view.backRequested()
            }
        }
        function onDialogChanged() {
            if (page.controller.dialog.kind !== undefined)
                questionDialog.open()
            else
                questionDialog.close()
        }
        function onSheetChanged() {
            if (page.controller.sheetOpen)
                scaleSheet.open()
            else
                scaleSheet.close()
        }
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "gradeRefresh"
            iconName: "refresh"
            tip: "Обновить данные оценивания"
            enabled: !page.controller.busy && !page.controller.loading
            onClicked: page.controller.refresh()
        }
    }

    Flickable {
        id: flick
        objectName: "gradeEditorFlick"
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
            width: Math.min(850, flick.width - 2 * KelmMetrics.spaceXLarge)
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
                objectName: "gradeName"
                Layout.fillWidth: true
                text: page.controller.displayName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.assignmentName
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.attemptLine
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
            }
            ProgressBar {
                objectName: "gradeLoading"
                Layout.fillWidth: true
                visible: page.controller.loading
                indeterminate: true
            }
            TeacherNotice {
                objectName: "gradeCachedNotice"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.cachedNotice
            }
            TeacherNotice {
                objectName: "gradeBlockNotice"
                Layout.fillWidth: true
                visible: text !== ""
                icon: "lock"
                text: page.controller.blockNotice
            }
            Text {
                objectName: "gradeHeading"
                Layout.fillWidth: true
                text: page.controller.gradeHeading
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }

            // The scale editor.
            Text {
                objectName: "gradeMoodleLine"
                Layout.fillWidth: true
                visible: page.controller.scaleEditor && text !== ""
                text: page.controller.moodleGradeLine
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            TeacherButton {
                objectName: "grade-scale-picker"
                Layout.fillWidth: true
                visible: page.controller.scaleEditor
                kind: "outlined"
                iconName: "expand"
                text: page.controller.scalePickerLabel
                enabled: page.controller.scalePickerEnabled
                onClicked: page.controller.chooseScale()
            }
            TeacherNotice {
                objectName: "gradeScaleChanged"
                Layout.fillWidth: true
                visible: page.controller.scaleEditor && page.controller.scaleChanged
                icon: "error"
                text: "Шкала изменилась. Сначала сверьте черновик с Moodle."
            }
            TeacherNotice {
                objectName: "gradeScaleMissing"
                Layout.fillWidth: true
                visible: page.controller.scaleEditor && page.controller.scaleMissing
                text: "Варианты шкалы ещё не загружены. Обновите данные при доступной связи. Комментарий можно сохранить сейчас."
            }
            Text {
                objectName: "gradeConfirmedLine"
                Layout.fillWidth: true
                visible: page.controller.scaleEditor && text !== ""
                text: page.controller.confirmedLine
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.primary
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }

            // The numeric editor.
            TextField {
                id: gradeField
                objectName: "grade-input"
                Layout.fillWidth: true
                visible: !page.controller.scaleEditor
                text: page.controller.gradeText
                maximumLength: 30
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                enabled: page.controller.storeOpen && !page.controller.busy
                readOnly: !page.controller.editable || page.controller.leaving
                placeholderText: "Оценка"
                Accessible.name: page.controller.gradeHeading
                font: TeacherTheme.fonts.bodyLarge
                // A field that takes no input (a check of Moodle, a leave, a sent grade) says so.
                color: enabled && !readOnly ? TeacherTheme.ink : TeacherTheme.secondaryText
                placeholderTextColor: TeacherTheme.secondaryText
                selectByMouse: true
                leftPadding: KelmMetrics.spaceMedium
                rightPadding: KelmMetrics.spaceMedium
                onTextEdited: page.controller.editGrade(text)
                background: Rectangle {
                    implicitHeight: TeacherTheme.buttonHeight
                    radius: TeacherTheme.fieldRadius
                    color: TeacherTheme.surface
                    border.width: gradeField.activeFocus ? 2 : 1
                    border.color: gradeField.activeFocus ? TeacherTheme.primary : TeacherTheme.fieldBorder
                    KelmFocusRing {
                        shown: gradeField.activeFocus
                        radius: TeacherTheme.fieldRadius
                        ringColor: TeacherTheme.focusRing
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                visible: !page.controller.scaleEditor
                text: "Можно использовать запятую: 4,5"
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }

            Text {
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceSmall
                text: "Комментарий студенту"
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
            }
            TextArea {
                id: commentField
                objectName: "grade-comment"
                Layout.fillWidth: true
                Layout.minimumHeight: 4 * font.pixelSize * 1.5 + topPadding + bottomPadding
                text: page.controller.commentText
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                enabled: page.controller.storeOpen && !page.controller.busy
                readOnly: !page.controller.editable || page.controller.leaving
                placeholderText: "Комментарий студенту"
                Accessible.name: "Комментарий студенту"
                font: TeacherTheme.fonts.bodyLarge
                color: enabled && !readOnly ? TeacherTheme.ink : TeacherTheme.secondaryText
                placeholderTextColor: TeacherTheme.secondaryText
                selectByMouse: true
                padding: KelmMetrics.spaceMedium
                // Tab leaves the comment instead of typing a tab.
                Keys.onTabPressed: event => { nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason) }
                Keys.onBacktabPressed: event => { nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason) }
                onTextChanged: {
                    if (length > 10000)
                        remove(10000, length)
                    else if (text !== page.controller.commentText)
                        page.controller.editComment(text)
                }
                background: Rectangle {
                    radius: TeacherTheme.fieldRadius
                    color: TeacherTheme.surface
                    border.width: commentField.activeFocus ? 2 : 1
                    border.color: commentField.activeFocus ? TeacherTheme.primary : TeacherTheme.fieldBorder
                    KelmFocusRing {
                        shown: commentField.activeFocus
                        radius: TeacherTheme.fieldRadius
                        ringColor: TeacherTheme.focusRing
                    }
                }
            }
            TeacherButton {
                objectName: "gradeRemark"
                visible: page.controller.editable
                kind: "text"
                iconName: "edit"
                text: "Добавить замечание"
                enabled: page.controller.storeOpen && !page.controller.busy
                onClicked: remarkDialog.open()
            }

            Text {
                objectName: "gradeStatus"
                Layout.fillWidth: true
                text: page.controller.status
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            TeacherNotice {
                objectName: "gradeMessage"
                Layout.fillWidth: true
                visible: text !== ""
                icon: "error"
                text: page.controller.message
            }
            TeacherButton {
                objectName: "gradeSaveDraft"
                visible: page.controller.dirty && !page.controller.busy
                kind: "text"
                text: "Сохранить черновик"
                onClicked: page.controller.saveDraft()
            }
            TeacherNotice {
                objectName: "gradeReviewNotice"
                Layout.fillWidth: true
                visible: page.controller.editable && page.controller.needsReview
                text: "Нужно сверить черновик с актуальной работой и оценкой в Moodle."
            }
            TeacherButton {
                objectName: "gradeReview"
                Layout.fillWidth: true
                visible: page.controller.editable && page.controller.needsReview
                kind: "outlined"
                iconName: "sync"
                text: "Сверить с Moodle"
                enabled: !page.controller.busy
                onClicked: page.controller.review()
            }
            TeacherButton {
                objectName: "gradePublish"
                Layout.fillWidth: true
                visible: page.controller.editable
                iconName: "checklist"
                text: "Посмотреть перед отправкой"
                enabled: page.controller.publishEnabled
                onClicked: page.controller.publish()
            }
            TeacherButton {
                objectName: "gradeReconcile"
                Layout.fillWidth: true
                visible: page.controller.draftState === "uncertain"
                iconName: "sync"
                text: "Проверить результат в Moodle"
                enabled: !page.controller.busy
                onClicked: page.controller.reconcile()
            }
            TeacherButton {
                objectName: "gradeStartNew"
                Layout.fillWidth: true
                visible: page.controller.draftState === "confirmed"
                kind: "outlined"
                iconName: "edit"
                text: "Новый черновик"
                enabled: !page.controller.busy
                onClicked: page.controller.startNew()
            }
        }
    }

    // The review, publication and unsaved-draft questions of the controller.
    TeacherDialog {
        id: questionDialog
        objectName: "gradeQuestion"
        readonly property var question: page.controller.dialog
        property bool answered: false
        title: question.title !== undefined ? question.title : ""
        onAboutToShow: answered = false
        onOpened: noButton.forceActiveFocus(Qt.TabFocusReason)
        onClosed: {
            if (!answered)
                page.controller.answer(false)
        }
        function reply(yes) {
            answered = true
            close()
            page.controller.answer(yes)
        }
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceSmall
            Repeater {
                model: questionDialog.question.lines !== undefined ? questionDialog.question.lines : []
                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: TeacherTheme.dialogWidth
                    text: modelData
                    textFormat: Text.PlainText
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
            }
            Text {
                objectName: "gradeQuestionNote"
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                Layout.topMargin: KelmMetrics.spaceSmall
                text: questionDialog.question.note !== undefined ? questionDialog.question.note : ""
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: KelmMetrics.spaceMedium
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    id: noButton
                    objectName: "gradeQuestionNo"
                    kind: "text"
                    text: questionDialog.question.no !== undefined ? questionDialog.question.no : ""
                    onClicked: questionDialog.reply(false)
                }
                TeacherButton {
                    objectName: questionDialog.question.kind === "publish" ? "confirm-grade-publication" : "gradeQuestionYes"
                    text: questionDialog.question.yes !== undefined ? questionDialog.question.yes : ""
                    onClicked: questionDialog.reply(true)
                }
            }
        }
    }

    TeacherDialog {
        id: remarkDialog
        objectName: "gradeRemarkDialog"
        title: "Добавить замечание"
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceSmall
            Repeater {
                model: ["Поясните ход решения.", "Проверьте оформление работы.", "Добавьте выводы по результатам работы."]
                delegate: TeacherButton {
                    required property string modelData
                    required property int index
                    objectName: "gradeRemark" + index
                    focus: index === 0
                    Layout.fillWidth: true
                    Layout.preferredWidth: TeacherTheme.dialogWidth
                    kind: "outlined"
                    text: modelData
                    onClicked: {
                        remarkDialog.close()
                        page.controller.remark(modelData)
                        commentField.cursorPosition = commentField.length
                    }
                }
            }
            TeacherButton {
                objectName: "gradeRemarkCancel"
                Layout.alignment: Qt.AlignRight
                kind: "text"
                text: "Отмена"
                onClicked: remarkDialog.close()
            }
        }
    }

    TeacherSheet {
        id: scaleSheet
        objectName: "gradeScaleSheet"
        onOpened: closeSheet.forceActiveFocus(Qt.TabFocusReason)
        onClosed: {
            if (page.controller.sheetOpen)
                page.controller.chooseScaleItem(0)
        }
        contentItem: Flickable {
            id: scaleFlick
            implicitHeight: sheetColumn.implicitHeight
            contentHeight: sheetColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: sheetColumn
                width: scaleFlick.width
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: "Выберите оценку"
                        font: TeacherTheme.fonts.titleLarge
                        color: TeacherTheme.ink
                    }
                    TeacherIconButton {
                        id: closeSheet
                        objectName: "gradeScaleClose"
                        // Room for the keyboard's ring inside the sheet's clipped edges.
                        Layout.rightMargin: KelmMetrics.spaceSmall
                        Layout.topMargin: KelmMetrics.spaceSmall
                        iconName: "close"
                        tip: "Закрыть выбор оценки"
                        onClicked: page.controller.chooseScaleItem(0)
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: KelmMetrics.spaceSmall
                    implicitHeight: 1
                    color: TeacherTheme.outlineLight
                }
                Repeater {
                    model: page.controller.scaleItems
                    // A plain column: a radio's wrapped label settles its height only once
                    // the sheet has its width, which a nested layout did not follow.
                    delegate: Column {
                        id: option
                        required property var modelData
                        Layout.fillWidth: true
                        KelmRadioButton {
                            id: radio
                            objectName: "grade-scale-option-" + option.modelData.number
                            width: option.width
                            checked: option.modelData.selected
                            text: option.modelData.label
                            font: TeacherTheme.fonts.bodyLarge
                            focusPolicy: Qt.StrongFocus
                            // The whole row is ringed.
                            focusRing: false
                            markColor: TeacherTheme.primary
                            ringColor: TeacherTheme.focusRing
                            inkColor: TeacherTheme.ink
                            outlineColor: TeacherTheme.outline
                            onClicked: page.controller.chooseScaleItem(option.modelData.number)
                            contentItem: Text {
                                leftPadding: radio.indicator.width + radio.spacing
                                text: radio.text
                                font: radio.font
                                color: TeacherTheme.ink
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                verticalAlignment: Text.AlignVCenter
                            }
                            background: Rectangle {
                                color: radio.checked ? TeacherTheme.primaryContainer : "transparent"
                                radius: TeacherTheme.fieldRadius
                                KelmFocusRing {
                                    shown: radio.visualFocus
                                    radius: TeacherTheme.fieldRadius
                                    ringColor: TeacherTheme.focusRing
                                }
                            }
                        }
                        Rectangle {
                            width: option.width
                            height: 1
                            color: TeacherTheme.outlineLight
                        }
                    }
                }
                Text {
                    objectName: "gradeScaleHint"
                    Layout.fillWidth: true
                    Layout.topMargin: KelmMetrics.spaceMedium
                    text: "Выбор сохранится в черновике. Отправка — отдельным действием."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
