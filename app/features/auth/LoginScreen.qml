import QtQuick
import Kelmor

// The student login screen: login and password, the remember choice, the error box of
// a failed attempt and the way to the teacher's workspace. It leaves the navigator only
// after a successful sign-in, never with the back action. It takes the palette in force
// (the light one when none was chosen).
//
// It is drawn with Qt Quick alone (its controls are LoginField, LoginSwitch and
// LoginButton), so that a first start shows it without waiting for Qt Quick Controls and
// its style. Plain text does not inherit a font: each text names its own.
FocusScope {
    id: screen
    objectName: "loginScreen"

    required property LoginController controller
    // The back action does not leave this screen.
    readonly property bool canPop: false

    property bool dark: KelmPalette.isDark
    // The terminal skin: the dark palette in a monospaced family.
    property bool terminal: KelmTheme.terminal

    function apply() {
        KelmTheme.terminal = screen.terminal
        KelmPalette.activate(screen.dark)
    }
    onDarkChanged: apply()
    onTerminalChanged: apply()
    Component.onCompleted: apply()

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
    // Put on the navigator, or shown again there once the pages above it went (after a
    // logout the screen comes up over the signed-in ones), it takes the keyboard from
    // wherever they left it (a closed dialog, a page that went), so typing lands in the field.
    onParentChanged: if (parent) Qt.callLater(takeKeyboard)
    onVisibleChanged: if (visible) Qt.callLater(takeKeyboard)
    function takeKeyboard() {
        if (!screen.visible || !screen.parent)
            return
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
        Text {
            id: tagLabel
            anchors.centerIn: parent
            color: KelmPalette.blueText
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: Font.Bold
        }
    }

    // A three-quarter ring that turns while `running`: painted once, turned by the
    // renderer, and stopped and hidden otherwise.
    component Spinner: Canvas {
        id: spinner
        property bool running: false
        property color color: KelmPalette.onBlue
        visible: running
        antialiasing: true
        onColorChanged: requestPaint()
        onWidthChanged: requestPaint()
        onVisibleChanged: if (visible) requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const line = Math.max(2, width / 10)
            context.lineWidth = line
            context.lineCap = "round"
            context.strokeStyle = color
            context.beginPath()
            context.arc(width / 2, height / 2, (Math.min(width, height) - line) / 2, 0, Math.PI * 1.5)
            context.stroke()
        }
        // Not turned while the window is off screen (hidden to the tray, minimised).
        RotationAnimator on rotation {
            running: spinner.running && spinner.Window.visibility !== Window.Hidden
                     && spinner.Window.visibility !== Window.Minimized
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(column.y + column.height + 24, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            // Centred as it stands without the error box, so that the form stays where it
            // is when the box opens below the fields; 24 from the top when it does not fit.
            readonly property real steadyHeight: height - (errorBox.visible ? errorBox.height + form.spacing : 0)

            width: Math.min(420, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: Math.max((scroller.height - steadyHeight) / 2, 24)

            Text {
                objectName: "loginTitle"
                width: parent.width
                text: "Кельмор"
                horizontalAlignment: Text.AlignHCenter
                color: KelmPalette.blueText
                font: KelmTheme.fonts.headlineLarge
            }

            Item {
                width: parent.width
                height: KelmMetrics.spaceSmall
            }

            Text {
                objectName: "loginSubtitle"
                width: parent.width
                text: "Личное пространство студента ЛАРИ"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }

            Item {
                width: parent.width
                height: tags.height + KelmMetrics.spaceLarge
                Row {
                    id: tags
                    anchors.bottom: parent.bottom
                    x: Math.round((parent.width - width) / 2) // on a whole pixel, as a layout puts it
                    spacing: KelmMetrics.spaceSmall
                    SpaceTag { objectName: "cabinetTag"; label: "Личный кабинет" }
                    SpaceTag { objectName: "coursesTag"; label: "Электронные курсы" }
                }
            }

            Item {
                width: parent.width
                height: 28 // the form stands apart from the title
            }

            Item {
                id: card
                width: parent.width
                height: form.height + 48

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

                Column {
                    id: form
                    x: KelmMetrics.spaceHuge
                    y: KelmMetrics.spaceHuge
                    width: parent.width - 2 * KelmMetrics.spaceHuge
                    spacing: KelmMetrics.spaceMediumPlus

                    LoginField {
                        id: loginField
                        objectName: "loginField"
                        width: parent.width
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

                    LoginField {
                        id: passwordField
                        objectName: "passwordField"
                        width: parent.width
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

                        // A round tint under the pointer and while pressed; the keyboard
                        // does not stop here.
                        LoginButton {
                            id: obscureToggle
                            objectName: "obscureToggle"
                            readonly property string tip: screen.controller.obscured ? "Показать пароль" : "Скрыть пароль"
                            anchors.right: parent.right
                            anchors.rightMargin: KelmMetrics.spaceTiny
                            anchors.verticalCenter: parent.verticalCenter
                            width: KelmMetrics.controlHeight
                            height: KelmMetrics.controlHeight
                            text: tip
                            enabled: !screen.controller.loading
                            activeFocusOnTab: false
                            focusOnPress: false
                            onClicked: screen.controller.toggleObscured()
                            onHoveredChanged: hovered ? tipDelay.restart() : tipDelay.stop()

                            Rectangle {
                                anchors.fill: parent
                                radius: width / 2
                                readonly property real tint: !obscureToggle.enabled ? 0
                                                             : obscureToggle.down ? 0.12 : obscureToggle.hovered ? 0.08 : 0
                                color: Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, tint)
                            }
                            LoginIcon {
                                anchors.centerIn: parent
                                width: KelmMetrics.iconSize
                                height: KelmMetrics.iconSize
                                name: screen.controller.obscured ? "visibility" : "visibility_off"
                                color: KelmPalette.muted
                            }
                            // The tip shows after the pointer has rested on the eye for half a second.
                            Timer {
                                id: tipDelay
                                interval: 500
                                running: false
                                onTriggered: {
                                    if (!obscureToggle.hovered)
                                        return
                                    const at = obscureToggle.mapToItem(screen, obscureToggle.width / 2, 0)
                                    tipBubble.anchorX = at.x
                                    tipBubble.anchorY = at.y
                                }
                            }
                        }
                    }

                    // A click on the row or on its switch flips the choice; the switch
                    // takes the keyboard.
                    Item {
                        id: rememberRow
                        objectName: "rememberRow"
                        width: parent.width
                        height: rememberSwitch.height + 2 * KelmMetrics.spaceSmall
                        enabled: !screen.controller.loading

                        MouseArea {
                            id: rowPointer
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: screen.controller.toggleRemember()
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: KelmMetrics.radiusMedium
                            color: rememberRow.enabled && (rowPointer.pressed || rowPointer.containsMouse) ? KelmPalette.surfaceLow : "transparent"
                        }
                        Text {
                            x: KelmMetrics.spaceTiny
                            anchors.verticalCenter: parent.verticalCenter
                            width: rememberSwitch.x - x - KelmMetrics.spaceSmall
                            text: "Запомнить вход"
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.bodyLarge
                            elide: Text.ElideRight
                        }
                        LoginSwitch {
                            id: rememberSwitch
                            objectName: "rememberSwitch"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Запомнить вход"
                            enabled: !screen.controller.loading
                            checked: screen.controller.remember
                            onToggled: screen.controller.toggleRemember()
                        }
                    }

                    Rectangle {
                        id: errorBox
                        objectName: "errorBox"
                        width: parent.width
                        visible: screen.controller.hasError
                        height: Math.max(errorIcon.height, errorTexts.height) + 2 * KelmMetrics.spaceMedium
                        radius: KelmMetrics.radiusBox
                        color: KelmPalette.redSoft

                        LoginIcon {
                            id: errorIcon
                            x: KelmMetrics.spaceMedium
                            y: KelmMetrics.spaceMedium
                            width: KelmMetrics.iconSize
                            height: KelmMetrics.iconSize
                            name: "error"
                            color: KelmPalette.red
                        }
                        Column {
                            id: errorTexts
                            x: errorIcon.x + errorIcon.width + KelmMetrics.spaceSmallPlus
                            y: KelmMetrics.spaceMedium
                            width: parent.width - x - KelmMetrics.spaceMedium
                            spacing: KelmMetrics.spaceHairline
                            Text {
                                objectName: "errorTitle"
                                width: parent.width
                                text: screen.controller.errorTitle
                                color: KelmPalette.red
                                font: KelmTheme.fonts.titleSmall
                                wrapMode: Text.WordWrap
                            }
                            Text {
                                objectName: "errorMessage"
                                width: parent.width
                                text: screen.controller.errorMessage
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.bodyMedium
                                wrapMode: Text.WordWrap
                            }
                        }
                    }

                    // The brand-filled main action. While busy it shows a spinner and the
                    // status in place of its text, keeps its fill and takes no clicks or keys.
                    Item {
                        width: parent.width
                        height: signInButton.height + KelmMetrics.spaceTiny

                        LoginButton {
                            id: signInButton
                            objectName: "signInButton"
                            readonly property bool busy: screen.controller.loading
                            readonly property color foregroundColor: KelmPalette.onBlue
                            // The keyboard it held when it went busy, and whether it showed its
                            // ring: Qt hands a disabled item's keyboard to the screen.
                            property bool heldKeyboard: false
                            property bool heldRing: false

                            y: KelmMetrics.spaceTiny
                            width: parent.width
                            height: KelmMetrics.largeControlHeight
                            text: "Войти"
                            enabled: !busy
                            onClicked: screen.signIn()

                            onActiveFocusChanged: {
                                if (!activeFocus && !enabled) {
                                    heldKeyboard = true
                                    heldRing = focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason
                                               || focusReason === Qt.ShortcutFocusReason
                                }
                            }
                            // Back, with the ring it showed, unless another control took it.
                            onEnabledChanged: {
                                if (!enabled || !heldKeyboard)
                                    return
                                heldKeyboard = false
                                const holder = Window.activeFocusItem
                                let around = !holder
                                for (let up = signInButton; up && !around; up = up.parent)
                                    around = up === holder
                                const reason = heldRing ? Qt.TabFocusReason : Qt.OtherFocusReason
                                // Qt may have given it back already, without the ring.
                                if (activeFocus)
                                    focusReason = reason
                                else if (around)
                                    forceActiveFocus(reason)
                            }

                            Rectangle {
                                anchors.fill: parent
                                radius: KelmMetrics.radiusLarge
                                color: KelmPalette.blue

                                KelmFocusRing {
                                    objectName: "focusRing"
                                    shown: signInButton.visualFocus
                                    radius: parent.radius + gap
                                }

                                // Hover and press state layer.
                                Rectangle {
                                    anchors.fill: parent
                                    radius: parent.radius
                                    color: signInButton.foregroundColor
                                    opacity: signInButton.down ? 0.12
                                                               : signInButton.hovered || signInButton.visualFocus ? 0.08 : 0
                                }
                            }

                            Text {
                                anchors.centerIn: parent
                                width: Math.min(implicitWidth, parent.width - 2 * KelmMetrics.spaceHuge)
                                visible: !signInButton.busy
                                text: signInButton.text
                                color: signInButton.foregroundColor
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                                font.family: KelmTheme.fontFamily
                                font.pixelSize: KelmMetrics.fontBodyLarge
                                font.weight: 700
                                font.letterSpacing: 0.1
                            }

                            // On whole pixels, as a layout puts them.
                            Row {
                                x: Math.floor((parent.width - width) / 2)
                                anchors.verticalCenter: parent.verticalCenter
                                visible: signInButton.busy
                                spacing: KelmMetrics.spaceSmallPlus

                                Spinner {
                                    objectName: "signInProgress"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: KelmMetrics.smallIconSize
                                    height: KelmMetrics.smallIconSize
                                    running: signInButton.busy
                                    color: signInButton.foregroundColor
                                }
                                Text {
                                    objectName: "signInStatus"
                                    y: Math.ceil((parent.height - height) / 2)
                                    width: Math.min(implicitWidth, signInButton.width - 2 * KelmMetrics.spaceHuge
                                                                   - KelmMetrics.smallIconSize - parent.spacing)
                                    visible: text !== ""
                                    text: screen.controller.statusText
                                    color: signInButton.foregroundColor
                                    // A step below the label, in regular weight.
                                    font.family: KelmTheme.fontFamily
                                    font.pixelSize: KelmMetrics.fontBodyLarge - 1
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                            }
                        }
                    }
                }
            }

            Item {
                width: parent.width
                height: KelmMetrics.spaceMedium
            }

            // A tint under the pointer; the keyboard shows the ring.
            LoginButton {
                id: teacherButton
                objectName: "teacherButton"
                width: parent.width
                height: KelmMetrics.controlHeight
                enabled: !screen.controller.loading
                text: "Рабочее пространство преподавателя"
                onClicked: screen.controller.openTeacherWorkspace()

                Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 6 // as tall as a text button, inside the row
                    anchors.bottomMargin: 6 // as tall as a text button, inside the row
                    radius: KelmMetrics.radiusMedium
                    color: KelmPalette.blueText
                    opacity: teacherButton.down ? 0.12 : teacherButton.hovered ? 0.08 : 0
                }
                KelmFocusRing {
                    objectName: "focusRing"
                    shown: teacherButton.visualFocus
                    gap: 0
                    radius: KelmMetrics.radiusMedium
                }
                Row {
                    x: Math.round((parent.width - width) / 2) // on whole pixels, as a layout puts them
                    y: KelmMetrics.spaceMedium
                    height: parent.height - 2 * y
                    spacing: KelmMetrics.spaceSmall
                    opacity: teacherButton.enabled ? 1 : 0.38
                    LoginIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: KelmMetrics.smallIconSize
                        height: KelmMetrics.smallIconSize
                        name: "school"
                        color: KelmPalette.blueText
                    }
                    Text {
                        y: Math.ceil((parent.height - height) / 2)
                        width: Math.min(implicitWidth, teacherButton.width - 2 * KelmMetrics.spaceSmall - 28)
                        text: teacherButton.text
                        color: KelmPalette.blueText
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    // A thin bar at the right edge while a page taller than the window moves.
    Rectangle {
        readonly property real ratio: scroller.visibleArea.heightRatio
        visible: ratio < 1 && opacity > 0
        x: scroller.width - width - 2
        y: scroller.visibleArea.yPosition * scroller.height
        width: 4
        height: ratio * scroller.height
        radius: width / 2
        color: KelmPalette.muted
        opacity: scroller.moving ? 0.7 : 0
        Behavior on opacity {
            enabled: !KelmMotion.reduced
            NumberAnimation { duration: 300 }
        }
    }

    // The eye's tip: a small dark bubble above it while the pointer rests there.
    Item {
        id: tipBubble
        property real anchorX: 0
        property real anchorY: 0
        readonly property bool shown: obscureToggle.hovered && obscureToggle.enabled && !tipDelay.running
        x: Math.max(12, Math.min(anchorX - width / 2, screen.width - width - 12))
        y: Math.max(12, anchorY - height - 24)
        width: tipText.implicitWidth + 32
        height: Math.max(32, tipText.implicitHeight + 16)
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity {
            enabled: !KelmMotion.reduced
            NumberAnimation { duration: 500; easing.type: Easing.OutQuad }
        }

        Rectangle {
            anchors.fill: parent
            radius: 2
            color: "#616161"
            opacity: 0.9
        }
        Text {
            id: tipText
            anchors.centerIn: parent
            text: obscureToggle.tip
            color: "#ffffff"
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontBody
        }
    }
}
