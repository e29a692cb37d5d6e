import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A poll: its intro, dates and status, the options (one or several) and the button that
// saves the pending selection. Pulling the list down loads the poll again.
Item {
    id: page
    objectName: "choiceScreen"

    required property ChoiceController controller
    // The option that held the keyboard when the options were made anew (each toggle and
    // each answer of the site makes them anew), and whether it showed its ring: its new
    // delegate takes the keyboard back.
    property int keyboardOption: -1
    property bool keyboardRing: false
    readonly property bool submitting: controller.submitting

    // A save that took leaves its button disabled, with nothing left to save: the keyboard
    // it held goes to the saved option, not to the top of the page. (After a failed one the
    // button takes it back itself.)
    onSubmittingChanged: if (!submitting) Qt.callLater(page.keyboardToSavedOption)
    function keyboardToSavedOption() {
        const hold = saveButton.focusHold
        if (!hold.held || hold.usable())
            return
        const holder = page.Window.activeFocusItem
        if (holder && !hold.encloses(holder, page))
            return // another control took it meanwhile
        for (let i = 0; i < options.count; ++i) {
            const option = options.itemAt(i)
            if (option && option.modelData.chosen && option.enabled) {
                hold.held = false
                option.forceActiveFocus(hold.ring ? Qt.TabFocusReason : Qt.OtherFocusReason)
                return
            }
        }
    }

    Component.onCompleted: Qt.callLater(page.controller.recordView)

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Rectangle {
        id: bar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: KelmTheme.topInset(page.parent) + 64
        color: KelmPalette.navBar
        radius: 28
        // Only the lower corners are round.
        Rectangle {
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            height: parent.radius
            color: parent.color
        }
        RowLayout {
            anchors.fill: parent
            anchors.topMargin: KelmTheme.topInset(page.parent)
            anchors.leftMargin: KelmMetrics.spaceSmall
            anchors.rightMargin: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceSmall
            KelmButton {
                objectName: "backButton"
                text: "Назад"
                kind: "text"
                foregroundColor: "white"
                onClicked: page.StackView.view.backRequested()
            }
            Label {
                objectName: "choiceTitle"
                Layout.fillWidth: true
                text: page.controller.title
                elide: Text.ElideRight
                color: "white"
                font.pixelSize: KelmMetrics.fontTitle
                font.weight: Font.Bold
            }
        }
    }

    Item {
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmTheme.barInset(page)

        KelmBusyIndicator {
            objectName: "choiceProgress"
            anchors.centerIn: parent
            visible: page.controller.loading
            running: visible
        }

        ColumnLayout {
            objectName: "choiceError"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
            visible: !page.controller.loading && page.controller.error.length > 0
            spacing: KelmMetrics.spaceMedium
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.error
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBodyLarge
            }
            KelmButton {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                text: "⟳ Повторить"
                focus: parent.visible
                onClicked: page.controller.retry()
            }
        }

        Flickable {
            id: scroller
            objectName: "choiceContent"
            anchors.fill: parent
            visible: !page.controller.loading && page.controller.error.length === 0
            contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceLarge
            clip: true
            ScrollBar.vertical: ScrollBar {}
            KelmFocusFollow { flickable: scroller }
            onDragEnded: if (contentY < -64) page.controller.refresh()

            KelmBusyIndicator {
                objectName: "choiceRefreshing"
                anchors.horizontalCenter: parent.horizontalCenter
                y: KelmMetrics.spaceSmall
                visible: page.controller.refreshing
                running: visible
                z: 1
            }

            ColumnLayout {
                id: column
                x: (scroller.width - width) / 2
                y: KelmMetrics.spaceLarge
                width: Math.min(scroller.width - 2 * KelmMetrics.spaceLarge, 720)
                spacing: KelmMetrics.spaceMedium

                Text {
                    objectName: "choiceIntro"
                    Layout.fillWidth: true
                    visible: page.controller.intro.length > 0
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    text: KelmPalette.linkStyle + page.controller.intro
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                    font.family: KelmTheme.fontFamily
                }
                Rectangle {
                    objectName: "choiceDates"
                    Layout.fillWidth: true
                    visible: page.controller.dates.length > 0
                    radius: KelmMetrics.radiusCard
                    color: KelmPalette.surface
                    implicitHeight: datesColumn.implicitHeight + 2 * KelmMetrics.spaceMedium
                    ColumnLayout {
                        id: datesColumn
                        anchors.fill: parent
                        anchors.margins: KelmMetrics.spaceMedium
                        Repeater {
                            model: page.controller.dates
                            delegate: Label {
                                required property string modelData
                                text: modelData
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBody
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "choiceStatus"
                    Layout.fillWidth: true
                    visible: page.controller.status.length > 0
                    radius: KelmMetrics.radiusCard
                    color: page.controller.closedStatus ? KelmPalette.amberSoft : KelmPalette.greenSoft
                    implicitHeight: statusRow.implicitHeight + 2 * KelmMetrics.spaceMedium
                    RowLayout {
                        id: statusRow
                        anchors.fill: parent
                        anchors.margins: KelmMetrics.spaceMedium
                        spacing: KelmMetrics.spaceSmall
                        Label {
                            text: page.controller.closedStatus ? "🕒" : "✓"
                            color: page.controller.closedStatus ? KelmPalette.amber : KelmPalette.green
                            font.pixelSize: KelmMetrics.fontBodyLarge
                            font.weight: 800
                        }
                        Label {
                            objectName: "choiceStatusText"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: page.controller.status
                            color: KelmPalette.ink
                            font.pixelSize: KelmMetrics.fontBody
                        }
                    }
                }
                Label {
                    objectName: "choiceNoOptions"
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.controller.options.length === 0
                    text: "Нет доступных вариантов"
                    color: KelmPalette.muted
                }
                Repeater {
                    id: options
                    model: page.controller.options
                    onItemRemoved: (index, item) => {
                        if (item.activeFocus) {
                            page.keyboardOption = index
                            page.keyboardRing = item.visualFocus
                        }
                    }
                    onItemAdded: (index, item) => {
                        if (index !== page.keyboardOption)
                            return
                        page.keyboardOption = -1
                        item.forceActiveFocus(page.keyboardRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
                    }
                    delegate: AbstractButton {
                        id: option
                        objectName: "choiceOption"
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        enabled: modelData.enabled
                        focusPolicy: Qt.StrongFocus
                        hoverEnabled: true
                        checkable: false
                        Accessible.role: page.controller.multiple ? Accessible.CheckBox : Accessible.RadioButton
                        Accessible.name: modelData.text
                        Accessible.checked: modelData.chosen
                        onClicked: page.controller.toggle(index)
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        padding: KelmMetrics.spaceMedium
                        background: Rectangle {
                            radius: KelmMetrics.radiusCard
                            color: option.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
                            KelmFocusRing { shown: option.visualFocus; gap: 0; radius: KelmMetrics.radiusCard }
                        }
                        contentItem: RowLayout {
                            spacing: KelmMetrics.spaceMedium
                            Rectangle {
                                objectName: "optionMark"
                                implicitWidth: 20
                                implicitHeight: 20
                                radius: page.controller.multiple ? 4 : 10
                                color: option.modelData.chosen ? KelmPalette.blueText : "transparent"
                                border.width: 2
                                border.color: option.modelData.chosen ? KelmPalette.blueText : KelmPalette.muted
                                opacity: option.enabled || option.modelData.chosen ? 1 : 0.5
                                Label {
                                    anchors.centerIn: parent
                                    visible: option.modelData.chosen
                                    text: page.controller.multiple ? "✓" : "●"
                                    color: KelmPalette.onBlue
                                    font.pixelSize: KelmMetrics.fontLabel
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label {
                                    Layout.fillWidth: true
                                    text: option.modelData.text
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: KelmPalette.ink
                                    font.pixelSize: KelmMetrics.fontBodyLarge
                                }
                                Label {
                                    visible: option.modelData.full
                                    text: "Вариант недоступен: достигнут лимит"
                                    color: KelmPalette.muted
                                    font.pixelSize: KelmMetrics.fontLabel
                                }
                            }
                            Label {
                                objectName: "optionCount"
                                visible: option.modelData.count.length > 0
                                text: option.modelData.count
                                color: KelmPalette.muted
                                font.pixelSize: KelmMetrics.fontBody
                                font.weight: 700
                            }
                        }
                    }
                }
                KelmButton {
                    id: saveButton
                    objectName: "saveChoiceButton"
                    Layout.fillWidth: true
                    visible: page.controller.canAnswer
                    enabled: page.controller.buttonEnabled
                    busy: page.controller.submitting
                    text: page.controller.buttonText
                    onClicked: page.controller.submit()
                }
            }
        }
    }
}
