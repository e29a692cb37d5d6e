import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Итоги попытки": Moodle's verdict on each question, the deadline for sending, and the two
// ways on: back to the questions, or the confirmed final send. The keyboard the navigator
// gives the page goes on to "Отправить всё" (which only asks first). Bound to the session
// it was opened in.
FocusScope {
    id: page
    objectName: "quizSummaryScreen"

    required property QuizSummaryController controller

    Loader {
        anchors.fill: parent
        focus: true
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: "Итоги попытки" }
    }

    Component {
        id: content
        QuizPageFrame {
            screen: page
            title: "Итоги попытки"
            loading: page.controller.loading
            errorText: page.controller.errorText
            onBack: if (page.StackView.view) page.StackView.view.backRequested()
            onRetry: page.controller.reload()

            Flickable {
                id: scroller
                anchors.fill: parent
                anchors.bottomMargin: actions.height
                contentHeight: column.implicitHeight + KelmMetrics.spaceLarge
                clip: true
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    x: KelmMetrics.spaceLarge
                    width: scroller.width - 2 * KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceSmall

                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: header.implicitHeight + 2 * KelmMetrics.spaceLarge
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.surface
                        border.color: KelmPalette.line
                        ColumnLayout {
                            id: header
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceLarge
                            spacing: KelmMetrics.spaceXSmall
                            Label {
                                Layout.fillWidth: true
                                text: page.controller.quizName
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBodyLarge
                                font.weight: 700
                                wrapMode: Text.Wrap
                            }
                            Label {
                                Layout.fillWidth: true
                                text: page.controller.attemptLine
                                color: KelmPalette.muted
                                font: KelmTheme.fonts.bodyMedium
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "deadlineLine"
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: page.controller.deadlineLine
                                color: page.controller.deadlineUrgent ? KelmPalette.red : KelmPalette.ink
                                font: KelmTheme.fonts.bodyMedium
                                wrapMode: Text.Wrap
                            }
                        }
                    }

                    Repeater {
                        model: page.controller.questions
                        delegate: Rectangle {
                            id: entry
                            required property var modelData
                            required property int index
                            objectName: "summaryQuestion" + index
                            readonly property color tone: modelData.answered ? KelmPalette.green : KelmPalette.amber
                            Layout.fillWidth: true
                            implicitHeight: line.implicitHeight + 2 * KelmMetrics.spaceMedium
                            radius: KelmMetrics.radiusTile
                            color: KelmPalette.surface
                            border.color: KelmPalette.line
                            RowLayout {
                                id: line
                                anchors.fill: parent
                                anchors.margins: KelmMetrics.spaceMedium
                                spacing: KelmMetrics.spaceMedium
                                Rectangle {
                                    Layout.preferredWidth: 36
                                    Layout.preferredHeight: 36
                                    radius: 18
                                    color: entry.modelData.answered ? KelmPalette.greenSoft : KelmPalette.amberSoft
                                    Label {
                                        anchors.centerIn: parent
                                        text: entry.modelData.number
                                        color: entry.tone
                                        font.weight: 700
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 0
                                    Label {
                                        text: "Вопрос " + entry.modelData.number
                                        color: KelmPalette.ink
                                        font: KelmTheme.fonts.titleSmall
                                    }
                                    Label {
                                        objectName: "questionStatus"
                                        Layout.fillWidth: true
                                        text: entry.modelData.status
                                        color: entry.tone
                                        font: KelmTheme.fonts.bodySmall
                                        wrapMode: Text.Wrap
                                    }
                                }
                                Label {
                                    text: entry.modelData.answered ? "✓" : "?"
                                    color: entry.tone
                                    font.pixelSize: KelmMetrics.fontTitle
                                    font.weight: 700
                                }
                            }
                        }
                    }
                }
            }

            RowLayout {
                id: actions
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceMedium
                KelmButton {
                    objectName: "backToQuiz"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    kind: "outlined"
                    text: "Вернуться к тесту"
                    onClicked: page.controller.goBack()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                KelmButton {
                    objectName: "submitAll"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "Отправить всё"
                    focus: true
                    onClicked: confirm.open()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
    }

    // The question goes with the content when the page's session ends.
    Connections {
        target: page.controller.route
        function onRouteChanged() { confirm.close() }
    }

    KelmDialog {
        id: confirm
        objectName: "confirmDialog"
        parent: Overlay.overlay
        modal: true
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 420)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        // The send cannot be taken back: the keyboard lands on "Отмена", its ring shown.
        onOpened: {
            cancelButton.forceActiveFocus(Qt.TabFocusReason)
            cancelButton.focusReason = Qt.TabFocusReason
        }
        header: Label {
            padding: KelmMetrics.spaceXLarge
            bottomPadding: 0
            textFormat: Text.StyledText
            text: "<font color=\"" + KelmPalette.amber + "\">⚠</font> Завершить тест?"
            color: KelmPalette.ink
            font: KelmTheme.fonts.titleLarge
        }
        contentItem: Label {
            wrapMode: Text.Wrap
            text: "Вы уверены, что хотите отправить ответы и завершить попытку? После этого изменить ответы будет невозможно."
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyMedium
        }
        footer: RowLayout {
            spacing: KelmMetrics.spaceSmall
            Item { Layout.fillWidth: true }
            KelmButton {
                id: cancelButton
                objectName: "confirmCancel"
                Layout.bottomMargin: KelmMetrics.spaceLarge
                kind: "text"
                text: "Отмена"
                onClicked: confirm.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            KelmButton {
                objectName: "confirmSend"
                Layout.rightMargin: KelmMetrics.spaceLarge
                Layout.bottomMargin: KelmMetrics.spaceLarge
                text: "Отправить всё"
                onClicked: {
                    confirm.close()
                    page.controller.submit()
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
