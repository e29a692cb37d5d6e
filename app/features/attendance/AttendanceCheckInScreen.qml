import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The student's check-in at a class: the session number and the teacher's code, typed or
// filled from a pasted invitation, then "Подтвердить присутствие". A confirmed mark shows
// as a card that takes the keyboard and is announced to screen readers. The bar's action
// opens the student's own attendance history. Enter in a field confirms.
Item {
    id: page
    objectName: "attendanceCheckInScreen"

    required property AttendanceCheckInController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    AttendanceBar {
        id: bar
        objectName: "checkInBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        host: page
        title: page.controller.title
        tip: "Моя посещаемость"
        iconName: "history"
        onTriggered: page.controller.openHistory()
        onBack: page.StackView.view.backRequested()
    }

    // A button with its icon before the label; Enter and Return press it as Space does.
    component IconButton: KelmButton {
        id: button
        property string iconName
        leftPadding: (kind === "text" ? KelmMetrics.spaceMedium : KelmMetrics.spaceHuge) + KelmMetrics.smallIconSize
                     + KelmMetrics.spaceSmall
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        AttendanceIcon {
            x: button.kind === "text" ? KelmMetrics.spaceMedium : KelmMetrics.spaceHuge
            anchors.verticalCenter: parent.verticalCenter
            width: KelmMetrics.smallIconSize
            height: KelmMetrics.smallIconSize
            visible: !button.busy
            name: button.iconName
            color: button.foregroundColor
            opacity: button.enabled ? 1 : 0.38
        }
    }

    Flickable {
        id: scroller
        objectName: "checkInContent"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: page.parent ? KelmTheme.barInset(page.parent) : 0
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceLarge
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: (scroller.width - width) / 2
            y: KelmMetrics.spaceLarge
            width: Math.min(scroller.width - 2 * KelmMetrics.spaceLarge, 560)
            spacing: KelmMetrics.spaceMedium

            AttendanceIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                name: "check_in"
                color: KelmPalette.blueText
            }
            Label {
                objectName: "checkInHeading"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Я на занятии"
                color: KelmPalette.ink
                font: KelmTheme.fonts.headlineSmall
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Введите номер занятия и временный код, которые назвал преподаватель. Отметка привязывается к вашему аккаунту Moodle."
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
            }
            Label {
                objectName: "checkInDemoLine"
                Layout.fillWidth: true
                visible: page.controller.demo
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.demoLine
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }
            KelmTextField {
                objectName: "sessionIdField"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceSmall
                label: "Номер занятия"
                Accessible.name: "Номер занятия"
                text: page.controller.sessionId
                enabled: !page.controller.busy
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                onTextEdited: page.controller.sessionId = text
                Keys.onReturnPressed: page.controller.submit()
                Keys.onEnterPressed: page.controller.submit()
            }
            KelmTextField {
                objectName: "codeField"
                Layout.fillWidth: true
                label: "Код преподавателя"
                Accessible.name: "Код преподавателя"
                Accessible.description: codeHint.text
                text: page.controller.code
                enabled: !page.controller.busy
                font.capitalization: Font.AllUppercase
                inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhUppercaseOnly | Qt.ImhNoPredictiveText
                                  | Qt.ImhNoAutoUppercase
                onTextEdited: page.controller.code = text
                Keys.onReturnPressed: page.controller.submit()
                Keys.onEnterPressed: page.controller.submit()
            }
            Label {
                id: codeHint
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                text: "Обычно 8 цифр, например 1234 5678"
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
            IconButton {
                objectName: "confirmButton"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceSmall
                text: "Подтвердить присутствие"
                iconName: "check"
                busy: page.controller.busy
                busyText: "Подтверждаем…"
                onClicked: page.controller.submit()
            }
            IconButton {
                objectName: "pasteButton"
                Layout.alignment: Qt.AlignHCenter
                kind: "text"
                text: "Вставить приглашение"
                iconName: "paste"
                enabled: !page.controller.busy
                onClicked: page.controller.paste()
            }
            Label {
                objectName: "checkInMessage"
                Layout.fillWidth: true
                visible: page.controller.message.length > 0
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.message
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
            }
            Rectangle {
                id: card
                objectName: "confirmedCard"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceSmall
                visible: page.controller.confirmed
                implicitHeight: cardColumn.implicitHeight + 2 * KelmMetrics.spaceLarge
                radius: KelmMetrics.radiusCard
                color: KelmPalette.greenSoft
                activeFocusOnTab: visible
                // Shown: read out at once and given the keyboard, so that a screen reader
                // reaches the confirmation without looking for it.
                Accessible.role: Accessible.AlertMessage
                Accessible.name: page.controller.confirmedTitle
                Accessible.description: page.controller.confirmedLines.join(". ")
                onVisibleChanged: if (visible) forceActiveFocus()

                KelmFocusRing {
                    shown: card.activeFocus
                    radius: card.radius + gap
                }
                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceSmall
                    Label {
                        objectName: "confirmedTitle"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: page.controller.confirmedTitle
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.titleLarge
                    }
                    Repeater {
                        model: page.controller.confirmedLines
                        delegate: Label {
                            required property string modelData
                            objectName: "confirmedLine"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: modelData
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.bodyLarge
                        }
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "Подтверждено демонстрационным журналом."
                        color: KelmPalette.green
                        font: KelmTheme.fonts.bodyMedium
                    }
                }
            }
        }
    }
}
