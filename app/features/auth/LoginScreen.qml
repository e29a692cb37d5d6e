import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kelmor

// The student login screen: login and password, the remember choice, the error box of
// a failed attempt and the way to the teacher's workspace. It leaves the navigator only
// after a successful sign-in, never with the back action. It takes the palette in force
// (the light one when none was chosen).
KelmThemeScope {
    id: screen
    objectName: "loginScreen"

    required property LoginController controller
    // The back action does not leave this screen.
    readonly property bool canPop: false

    dark: KelmPalette.isDark
    terminal: KelmTheme.terminal

    function signIn() {
        if (!controller.loading)
            controller.submit(loginField.text, passwordField.text)
    }

    // Enter in the login field signs in once a password is there, and otherwise goes on
    // to the password field.
    function loginAccepted() {
        if (passwordField.text.length > 0)
            signIn()
        else
            passwordField.forceActiveFocus()
    }

    // The keyboard the navigator gives the screen (when it comes up, and when a page
    // above it goes) goes on to the login field.
    onActiveFocusChanged: if (activeFocus) loginField.forceActiveFocus()
    // Shown again after a logout, it takes the keyboard from wherever the signed-in
    // screens left it (a closed dialog, a page that went), so typing lands in the field.
    StackView.onActivated: Qt.callLater(takeKeyboard)
    function takeKeyboard() {
        let holder = screen.Window.activeFocusItem
        while (holder && holder !== screen)
            holder = holder.parent
        if (!holder)
            loginField.forceActiveFocus()
    }

    // A pill with a bold label.
    component SpaceTag: Rectangle {
        property alias label: tagLabel.text
        implicitWidth: tagLabel.implicitWidth + 24
        implicitHeight: tagLabel.implicitHeight + 10
        radius: height / 2
        color: KelmPalette.blueSoft
        Label {
            id: tagLabel
            anchors.centerIn: parent
            color: KelmPalette.blueText
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: Font.Bold
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(column.y + column.implicitHeight + 24, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            // Centred as it stands without the error box, so that the form stays where it
            // is when the box opens below the fields; 24 from the top when it does not fit.
            readonly property real steadyHeight: implicitHeight
                                                 - (errorBox.visible ? errorBox.implicitHeight + form.spacing : 0)

            width: Math.min(420, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: Math.max((scroller.height - steadyHeight) / 2, 24)
            spacing: 0

            Label {
                objectName: "loginTitle"
                Layout.fillWidth: true
                text: "Кельмор"
                horizontalAlignment: Text.AlignHCenter
                color: KelmPalette.blueText
                font: KelmTheme.fonts.headlineLarge
            }

            Label {
                objectName: "loginSubtitle"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceSmall
                text: "Личное пространство студента ЛАРИ"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }

            Row {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceSmall
                SpaceTag { objectName: "cabinetTag"; label: "Личный кабинет" }
                SpaceTag { objectName: "coursesTag"; label: "Электронные курсы" }
            }

            Item {
                id: card
                Layout.fillWidth: true
                Layout.topMargin: 28 // the form stands apart from the title
                implicitHeight: form.implicitHeight + 48

                // A soft shadow under the card.
                Repeater {
                    model: 3
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: index + 2
                        anchors.bottomMargin: -(index * 2 + 4)
                        anchors.leftMargin: -index
                        anchors.rightMargin: -index
                        radius: KelmMetrics.radiusPanel + index
                        color: KelmPalette.cardShadow
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    radius: KelmMetrics.radiusPanel
                    color: KelmPalette.surface
                }

                ColumnLayout {
                    id: form
                    anchors.fill: parent
                    anchors.margins: KelmMetrics.spaceHuge
                    spacing: KelmMetrics.spaceMediumPlus

                    KelmTextField {
                        id: loginField
                        objectName: "loginField"
                        Layout.fillWidth: true
                        label: "Логин"
                        leftPadding: 48 // room for the icon
                        enabled: !screen.controller.loading
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        onTextChanged: screen.controller.clearError()
                        onAccepted: screen.loginAccepted()

                        LoginIcon {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: KelmMetrics.fieldIconSize
                            height: KelmMetrics.fieldIconSize
                            name: "person"
                            color: KelmPalette.muted
                        }
                    }

                    KelmTextField {
                        id: passwordField
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        label: "Пароль"
                        leftPadding: 48 // room for the icon
                        rightPadding: 52 // room for the eye button
                        enabled: !screen.controller.loading
                        echoMode: screen.controller.obscured ? TextInput.Password : TextInput.Normal
                        passwordCharacter: "•"
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                                          | (screen.controller.obscured ? Qt.ImhHiddenText : Qt.ImhNone)
                        onTextChanged: screen.controller.clearError()
                        onAccepted: screen.signIn()

                        LoginIcon {
                            x: 14
                            anchors.verticalCenter: parent.verticalCenter
                            width: KelmMetrics.fieldIconSize
                            height: KelmMetrics.fieldIconSize
                            name: "lock"
                            color: KelmPalette.muted
                        }

                        KelmToolButton {
                            id: obscureToggle
                            objectName: "obscureToggle"
                            anchors.right: parent.right
                            anchors.rightMargin: KelmMetrics.spaceTiny
                            anchors.verticalCenter: parent.verticalCenter
                            enabled: !screen.controller.loading
                            focusPolicy: Qt.NoFocus
                            readonly property string tip: screen.controller.obscured ? "Показать пароль" : "Скрыть пароль"
                            ToolTip.text: tip
                            ToolTip.visible: hovered
                            ToolTip.delay: 500
                            onClicked: screen.controller.toggleObscured()
                            contentItem: Item {
                                implicitWidth: KelmMetrics.iconSize
                                implicitHeight: KelmMetrics.iconSize
                                LoginIcon {
                                    anchors.centerIn: parent
                                    width: KelmMetrics.iconSize
                                    height: KelmMetrics.iconSize
                                    name: screen.controller.obscured ? "visibility" : "visibility_off"
                                    color: KelmPalette.muted
                                }
                            }
                        }
                    }

                    ItemDelegate {
                        id: rememberRow
                        objectName: "rememberRow"
                        Layout.fillWidth: true
                        enabled: !screen.controller.loading
                        leftPadding: KelmMetrics.spaceTiny
                        rightPadding: 0
                        // The switch in it takes the keyboard.
                        focusPolicy: Qt.NoFocus
                        onClicked: screen.controller.toggleRemember()
                        background: Rectangle {
                            radius: KelmMetrics.radiusMedium
                            color: rememberRow.down || rememberRow.hovered ? KelmPalette.surfaceLow : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: KelmMetrics.spaceSmall
                            Label {
                                Layout.fillWidth: true
                                text: "Запомнить вход"
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.bodyLarge
                            }
                            KelmSwitch {
                                id: rememberSwitch
                                objectName: "rememberSwitch"
                                // Without a text of its own the switch is as wide as its track.
                                Layout.preferredWidth: implicitIndicatorWidth + leftPadding + rightPadding
                                enabled: !screen.controller.loading
                                checked: screen.controller.remember
                                onToggled: screen.controller.remember = checked
                            }
                        }
                    }

                    Rectangle {
                        id: errorBox
                        objectName: "errorBox"
                        Layout.fillWidth: true
                        visible: screen.controller.hasError
                        implicitHeight: errorRow.implicitHeight + 24
                        radius: KelmMetrics.radiusBox
                        color: KelmPalette.redSoft

                        RowLayout {
                            id: errorRow
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceMedium
                            spacing: KelmMetrics.spaceSmallPlus
                            LoginIcon {
                                Layout.alignment: Qt.AlignTop
                                width: KelmMetrics.fieldIconSize
                                height: KelmMetrics.fieldIconSize
                                name: "error"
                                color: KelmPalette.red
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceHairline
                                Label {
                                    objectName: "errorTitle"
                                    Layout.fillWidth: true
                                    text: screen.controller.errorTitle
                                    color: KelmPalette.red
                                    font: KelmTheme.fonts.titleSmall
                                    wrapMode: Text.WordWrap
                                }
                                Label {
                                    objectName: "errorMessage"
                                    Layout.fillWidth: true
                                    text: screen.controller.errorMessage
                                    color: KelmPalette.ink
                                    font: KelmTheme.fonts.bodyMedium
                                    wrapMode: Text.WordWrap
                                }
                            }
                        }
                    }

                    KelmButton {
                        id: signInButton
                        objectName: "signInButton"
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceTiny
                        implicitHeight: KelmMetrics.largeControlHeight
                        font.pixelSize: KelmMetrics.fontBodyLarge
                        text: "Войти"
                        busy: screen.controller.loading
                        busyText: screen.controller.statusText
                        busyIndicator.objectName: "signInProgress"
                        busyLabel.objectName: "signInStatus"
                        onClicked: screen.signIn()
                        Keys.onReturnPressed: screen.signIn()
                        Keys.onEnterPressed: screen.signIn()
                    }
                }
            }

            Button {
                id: teacherButton
                objectName: "teacherButton"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceMedium
                implicitHeight: KelmMetrics.controlHeight
                flat: true
                enabled: !screen.controller.loading
                text: "Рабочее пространство преподавателя"
                onClicked: screen.controller.openTeacherWorkspace()
                Keys.onReturnPressed: screen.controller.openTeacherWorkspace()
                Keys.onEnterPressed: screen.controller.openTeacherWorkspace()

                KelmFocusRing {
                    objectName: "focusRing"
                    shown: teacherButton.visualFocus
                    gap: 0
                    radius: KelmMetrics.radiusMedium
                }
                // A tint under the pointer; the keyboard shows the ring. (Material's own
                // background draws a ripple, which Qt Quick's software renderer paints at
                // the window's top-left corner.)
                background: Rectangle {
                    radius: KelmMetrics.radiusMedium
                    color: KelmPalette.blueText
                    opacity: teacherButton.down ? 0.12 : teacherButton.hovered ? 0.08 : 0
                }
                contentItem: RowLayout {
                    spacing: KelmMetrics.spaceSmall
                    Item { Layout.fillWidth: true }
                    LoginIcon {
                        Layout.preferredWidth: KelmMetrics.smallIconSize
                        Layout.preferredHeight: KelmMetrics.smallIconSize
                        name: "school"
                        color: KelmPalette.blueText
                        opacity: teacherButton.enabled ? 1 : 0.38
                    }
                    Label {
                        text: teacherButton.text
                        color: KelmPalette.blueText
                        opacity: teacherButton.enabled ? 1 : 0.38
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        Layout.maximumWidth: teacherButton.availableWidth - 28
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }
}
