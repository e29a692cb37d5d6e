import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One open attempt, page by page: a card per question with the inputs of its kind, the
// countdown of a timed quiz, the page moves and "Сдать тест"; at time-up a dialog tells
// whether Moodle confirmed the automatic submission. Bound to the session it was opened in.
Item {
    id: page
    objectName: "quizAttemptScreen"

    required property QuizAttemptController controller

    Loader {
        anchors.fill: parent
        focus: true
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: "Тест" }
    }

    Component {
        id: content
        QuizPageFrame {
            id: frame
            screen: page
            title: page.controller.quizName
            loading: page.controller.loading
            errorText: page.controller.errorText
            onBack: if (page.StackView.view) page.StackView.view.backRequested()
            onRetry: page.controller.retry()

            barExtras: Rectangle {
                objectName: "timerChip"
                visible: page.controller.hasTimer
                implicitWidth: timerText.implicitWidth + 2 * KelmMetrics.spaceMedium
                implicitHeight: timerText.implicitHeight + KelmMetrics.spaceSmall
                radius: height / 2
                color: page.controller.timerUrgent ? KelmPalette.redSoft : KelmPalette.blueSoft
                Label {
                    id: timerText
                    objectName: "timerText"
                    anchors.centerIn: parent
                    text: "⏰ " + page.controller.timerText
                    color: page.controller.timerUrgent ? KelmPalette.red : KelmPalette.blueText
                    font.weight: 700
                }
            }

            Flickable {
                id: scroller
                anchors.fill: parent
                anchors.bottomMargin: navigation.height + 2 * KelmMetrics.spaceMedium
                contentHeight: cards.implicitHeight + KelmMetrics.spaceLarge
                clip: true
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: cards
                    x: KelmMetrics.spaceLarge
                    width: scroller.width - 2 * KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceMedium

                    // Counted, not listed: every answer gives a new list of questions, and a
                    // list as the model would make every card anew, taking the keyboard from
                    // the answer being given (and the drop-down being picked from with it).
                    Repeater {
                        model: page.controller.questions.length
                        delegate: QuizQuestionCard {
                            required property int index
                            objectName: "questionCard" + index
                            Layout.fillWidth: true
                            question: page.controller.questions[index] || ({})
                            controller: page.controller
                        }
                    }
                }
            }

            // Three places of one width, each button filling its own, so the moves stand
            // mirrored about "Сдать тест"; the sides line up with the question cards. A place
            // whose move is not offered stays empty.
            RowLayout {
                id: navigation
                objectName: "attemptNavigation"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: KelmMetrics.spaceLarge
                anchors.rightMargin: KelmMetrics.spaceLarge
                anchors.bottomMargin: KelmMetrics.spaceMedium
                spacing: KelmMetrics.spaceMedium
                Item {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: backButton.implicitHeight
                    KelmButton {
                        id: backButton
                        objectName: "previousPage"
                        anchors.fill: parent
                        visible: page.controller.canGoBack
                        enabled: !page.controller.timeUp
                        kind: "outlined"
                        text: "← Назад"
                        onClicked: page.controller.previousPage()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }
                }
                KelmButton {
                    objectName: "finishAttempt"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    enabled: !page.controller.timeUp
                    text: "Сдать тест"
                    onClicked: page.controller.finish()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: forward.implicitHeight
                    KelmButton {
                        id: forward
                        objectName: "nextPage"
                        anchors.fill: parent
                        visible: page.controller.canGoForward
                        enabled: !page.controller.timeUp
                        kind: "outlined"
                        text: "→"
                        Accessible.name: "Дальше"
                        onClicked: page.controller.nextPage()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }
                }
            }
        }
    }

    KelmDialog {
        id: timeUp
        objectName: "timeUpDialog"
        parent: Overlay.overlay
        modal: true
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 420)
        readonly property var info: page.controller.timeUpDialog
        readonly property bool submitted: info.submitted === true
        visible: info.text !== undefined
        title: "Время истекло!"
        closePolicy: Popup.NoAutoClose
        // The keyboard lands on the dialog's answer with its ring shown, and moves to "ОК"
        // when Moodle confirms while it is open (the new try goes away).
        function focusAnswer() {
            const answer = timeUp.submitted ? okButton : resendButton
            answer.forceActiveFocus(Qt.TabFocusReason)
            answer.focusReason = Qt.TabFocusReason
        }
        onOpened: focusAnswer()
        onSubmittedChanged: if (opened) Qt.callLater(focusAnswer)
        contentItem: Label {
            objectName: "timeUpText"
            wrapMode: Text.Wrap
            text: timeUp.info.text !== undefined ? timeUp.info.text : ""
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyMedium
        }
        footer: RowLayout {
            spacing: KelmMetrics.spaceSmall
            Item { Layout.fillWidth: true }
            KelmButton {
                id: okButton
                objectName: "timeUpOk"
                visible: timeUp.submitted
                Layout.rightMargin: KelmMetrics.spaceLarge
                Layout.bottomMargin: KelmMetrics.spaceLarge
                text: "ОК"
                onClicked: page.controller.closeTimeUp()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            KelmButton {
                objectName: "timeUpClose"
                visible: !timeUp.submitted
                Layout.bottomMargin: KelmMetrics.spaceLarge
                kind: "text"
                text: "Закрыть"
                onClicked: page.controller.closeTimeUp()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            KelmButton {
                id: resendButton
                objectName: "timeUpResend"
                visible: !timeUp.submitted
                Layout.rightMargin: KelmMetrics.spaceLarge
                Layout.bottomMargin: KelmMetrics.spaceLarge
                text: "Повторить отправку"
                onClicked: page.controller.resubmit()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
