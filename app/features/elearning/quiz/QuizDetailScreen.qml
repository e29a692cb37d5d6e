import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One quiz: its settings, why Moodle refuses access, the main button that starts,
// continues or sends an attempt (after the preflight form when Moodle asks one), and the
// student's attempts; a finished attempt opens its review. The page is a focus scope: the
// keyboard the navigator gives it goes on to the main button, so Enter starts or continues
// at once; the ring shows once the keys move it. Bound to the session it was opened in.
FocusScope {
    id: page
    objectName: "quizDetailScreen"

    required property QuizDetailController controller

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
            screen: page
            title: page.controller.quizName
            loading: page.controller.loading
            errorText: page.controller.errorText
            onBack: if (page.StackView.view) page.StackView.view.backRequested()
            onRetry: page.controller.reload()

            Flickable {
                id: scroller
                anchors.fill: parent
                contentHeight: column.implicitHeight + KelmMetrics.spaceHuge
                clip: true
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    x: KelmMetrics.spaceLarge
                    width: scroller.width - 2 * KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceMedium

                    Rectangle {
                        objectName: "copyNotice"
                        Layout.fillWidth: true
                        visible: page.controller.copyNotice !== ""
                        implicitHeight: noticeRow.implicitHeight + 2 * KelmMetrics.spaceMedium
                        radius: KelmMetrics.radiusCard
                        color: page.controller.copyRefreshing ? KelmPalette.surfaceLow : KelmPalette.amberSoft
                        RowLayout {
                            id: noticeRow
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceMedium
                            spacing: KelmMetrics.spaceSmall
                            Label {
                                objectName: "copyNoticeText"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: page.controller.copyNotice
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.bodyMedium
                            }
                            KelmButton {
                                objectName: "copyRetry"
                                visible: !page.controller.copyRefreshing
                                text: "Повторить"
                                kind: "text"
                                onClicked: page.controller.reload()
                            }
                        }
                    }

                    Rectangle {
                        objectName: "quizInfoCard"
                        Layout.fillWidth: true
                        implicitHeight: info.implicitHeight + 2 * KelmMetrics.spaceLarge
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.surface
                        border.color: KelmPalette.line
                        ColumnLayout {
                            id: info
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceLarge
                            spacing: KelmMetrics.spaceSmall
                            Label {
                                text: "Сведения о тестировании"
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.titleMedium
                            }
                            Repeater {
                                model: page.controller.infoRows
                                delegate: Label {
                                    required property var modelData
                                    required property int index
                                    objectName: "infoRow" + index
                                    Layout.fillWidth: true
                                    textFormat: Text.StyledText
                                    wrapMode: Text.Wrap
                                    color: KelmPalette.ink
                                    font: KelmTheme.fonts.bodyMedium
                                    text: "● " + modelData.label + ": <b>" + modelData.value + "</b>"
                                }
                            }
                        }
                    }

                    Rectangle {
                        objectName: "refusalCard"
                        Layout.fillWidth: true
                        visible: page.controller.reasonsText !== ""
                        implicitHeight: reasons.implicitHeight + 2 * KelmMetrics.spaceLarge
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.redSoft
                        Label {
                            id: reasons
                            objectName: "refusalText"
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceLarge
                            wrapMode: Text.Wrap
                            text: "⊘ " + page.controller.reasonsText
                            color: KelmPalette.red
                            font: KelmTheme.fonts.bodyMedium
                        }
                    }

                    KelmButton {
                        id: mainButton
                        objectName: "mainButton"
                        Layout.fillWidth: true
                        text: page.controller.buttonLabel
                        enabled: page.controller.buttonEnabled
                        focus: true
                        onClicked: page.controller.startOrContinue()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }

                    Label {
                        Layout.topMargin: KelmMetrics.spaceMedium
                        text: "Ваши попытки"
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.titleMedium
                    }

                    Label {
                        objectName: "noAttempts"
                        visible: page.controller.attempts.length === 0
                        text: "Пока нет ни одной попытки"
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyMedium
                    }

                    Repeater {
                        model: page.controller.attempts
                        delegate: AbstractButton {
                            id: tile
                            required property var modelData
                            required property int index
                            objectName: "attempt" + index
                            Layout.fillWidth: true
                            padding: KelmMetrics.spaceLarge
                            focusPolicy: modelData.finished ? Qt.StrongFocus : Qt.NoFocus
                            hoverEnabled: modelData.finished
                            Accessible.name: modelData.title
                            onClicked: page.controller.openAttempt(index)
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            background: Rectangle {
                                radius: KelmMetrics.radiusCard
                                color: tile.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
                                border.color: KelmPalette.line
                                KelmFocusRing {
                                    shown: tile.visualFocus
                                    radius: parent.radius + gap
                                }
                            }
                            contentItem: RowLayout {
                                spacing: KelmMetrics.spaceMedium
                                Rectangle {
                                    Layout.preferredWidth: 40
                                    Layout.preferredHeight: 40
                                    radius: 20
                                    color: tile.modelData.finished ? KelmPalette.greenSoft : KelmPalette.amberSoft
                                    Label {
                                        anchors.centerIn: parent
                                        text: tile.modelData.finished ? "✓" : "…"
                                        color: tile.modelData.finished ? KelmPalette.green : KelmPalette.amber
                                        font.pixelSize: KelmMetrics.fontTitle
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: KelmMetrics.spaceTiny
                                    // The texts fill the column, so that it takes the row's
                                    // room and they start beside the badge.
                                    Label {
                                        objectName: "attemptTitle"
                                        Layout.fillWidth: true
                                        text: tile.modelData.title
                                        color: KelmPalette.ink
                                        font: KelmTheme.fonts.titleSmall
                                        wrapMode: Text.Wrap
                                    }
                                    Repeater {
                                        model: tile.modelData.lines
                                        delegate: Label {
                                            required property string modelData
                                            Layout.fillWidth: true
                                            text: modelData
                                            color: KelmPalette.muted
                                            font: KelmTheme.fonts.bodySmall
                                            wrapMode: Text.Wrap
                                        }
                                    }
                                    Label {
                                        objectName: "attemptStatus"
                                        Layout.fillWidth: true
                                        wrapMode: Text.Wrap
                                        visible: text !== ""
                                        text: tile.modelData.status
                                        color: tile.modelData.finished ? KelmPalette.blueText : KelmPalette.amber
                                        font.weight: 700
                                        font.pixelSize: KelmMetrics.fontBody
                                    }
                                }
                                Label {
                                    visible: tile.modelData.finished
                                    text: "›"
                                    color: KelmPalette.muted
                                    font.pixelSize: KelmMetrics.fontTitle
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    KelmDialog {
        id: preflight
        objectName: "preflightDialog"
        parent: Overlay.overlay
        modal: true
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 420)
        readonly property var form: page.controller.preflight
        visible: form.title !== undefined
        title: form.title !== undefined ? form.title : ""
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: {
            password.text = ""
            fieldError.text = ""
            page.controller.cancelPreflight()
        }
        onOpened: {
            const first = preflight.form.asksPassword ? password : acceptButton
            first.forceActiveFocus(Qt.TabFocusReason)
            if (first === acceptButton)
                acceptButton.focusReason = Qt.TabFocusReason
        }

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceMedium
            Label {
                objectName: "preflightTime"
                Layout.fillWidth: true
                visible: text !== ""
                text: preflight.form.timeText !== undefined ? preflight.form.timeText : ""
                wrapMode: Text.Wrap
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
            }
            KelmTextField {
                id: password
                objectName: "preflightPassword"
                Layout.fillWidth: true
                visible: preflight.form.asksPassword === true
                label: "🔒 Пароль теста"
                echoMode: TextInput.Password
                onAccepted: acceptButton.clicked()
            }
            Label {
                id: fieldError
                objectName: "preflightError"
                visible: text !== ""
                color: KelmPalette.red
                font: KelmTheme.fonts.bodySmall
            }
        }
        footer: RowLayout {
            spacing: KelmMetrics.spaceSmall
            Item { Layout.fillWidth: true }
            KelmButton {
                objectName: "preflightCancel"
                Layout.bottomMargin: KelmMetrics.spaceLarge
                kind: "text"
                text: "Отмена"
                onClicked: preflight.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            KelmButton {
                id: acceptButton
                objectName: "preflightAccept"
                Layout.rightMargin: KelmMetrics.spaceLarge
                Layout.bottomMargin: KelmMetrics.spaceLarge
                text: preflight.form.acceptText !== undefined ? preflight.form.acceptText : ""
                onClicked: {
                    const entered = password.text
                    const problem = page.controller.acceptPreflight(entered)
                    fieldError.text = problem
                    if (problem !== "")
                        password.forceActiveFocus()
                }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
