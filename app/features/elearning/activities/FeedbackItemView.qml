import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One item of a questionnaire's page, by its kind: a label, an information card, the red
// card of an item the application cannot answer, a drop-down list, check boxes, radio
// lines or a text field; the message of its check under it.
ColumnLayout {
    id: itemView
    objectName: "feedbackItem"

    required property var modelData
    required property int index
    property FeedbackController controller

    readonly property var answer: itemView.controller ? itemView.controller.answers[itemView.index] : undefined
    readonly property string message: itemView.controller ? (itemView.controller.messages[itemView.index] || "") : ""
    readonly property string kind: itemView.modelData.kind

    visible: kind !== ""
    spacing: KelmMetrics.spaceSmall

    function isTicked(value) {
        return Array.isArray(itemView.answer) && itemView.answer.indexOf(value) >= 0
    }

    // The question's title, with a red star when an answer is required.
    Text {
        objectName: "questionTitle"
        Layout.fillWidth: true
        visible: ["dropDown", "checks", "radio", "text"].indexOf(itemView.kind) >= 0
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        text: itemView.modelData.title + (itemView.modelData.required
              ? " <b><font color=\"" + KelmPalette.red + "\">*</font></b>" : "")
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBodyLarge
        font.family: KelmTheme.fontFamily
    }

    Text {
        objectName: "feedbackLabel"
        Layout.fillWidth: true
        visible: itemView.kind === "label"
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        text: KelmPalette.linkStyle + (itemView.modelData.html || "")
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBody
        font.family: KelmTheme.fontFamily
    }

    Rectangle {
        objectName: itemView.kind === "blocked" ? "blockedCard" : "infoCard"
        Layout.fillWidth: true
        visible: itemView.kind === "info" || itemView.kind === "blocked"
        radius: KelmMetrics.radiusCard
        color: itemView.kind === "blocked" ? KelmPalette.redSoft : KelmPalette.surface
        implicitHeight: cardRow.implicitHeight + 2 * KelmMetrics.spaceMedium
        RowLayout {
            id: cardRow
            anchors.fill: parent
            anchors.margins: KelmMetrics.spaceMedium
            spacing: KelmMetrics.spaceMedium
            Label {
                visible: itemView.kind === "blocked"
                text: "⊘"
                color: KelmPalette.red
                font.pixelSize: KelmMetrics.fontTitle
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Text {
                    Layout.fillWidth: true
                    textFormat: itemView.kind === "blocked" ? Text.PlainText : Text.RichText
                    wrapMode: Text.Wrap
                    text: itemView.kind === "blocked" ? (itemView.modelData.blockTitle || "") : itemView.modelData.title
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBodyLarge
                    font.family: KelmTheme.fontFamily
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: itemView.kind === "blocked"
                          ? "Отправьте анкету через сайт Moodle. Введённые данные не будут отправлены частично."
                          : (itemView.modelData.subtitle || "")
                    visible: text.length > 0
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontBody
                }
            }
        }
    }

    KelmComboBox {
        id: dropDown
        objectName: "feedbackDropDown"
        Layout.fillWidth: true
        visible: itemView.kind === "dropDown"
        textRole: "label"
        valueRole: "value"
        model: itemView.kind === "dropDown" ? itemView.modelData.options : []
        currentIndex: itemView.kind === "dropDown" ? indexOfValue(itemView.answer) : -1
        displayText: currentIndex < 0 ? "Не выбрано" : currentText
        // Filled and outlined as the questionnaire's text fields are, blue while it holds
        // the keyboard.
        background: Rectangle {
            implicitWidth: 120
            implicitHeight: KelmMetrics.largeControlHeight
            radius: KelmMetrics.radiusMedium
            color: KelmPalette.surfaceLow
            border.width: 1.5
            border.color: dropDown.activeFocus || dropDown.popup.visible ? KelmPalette.blueText : KelmPalette.blueSoft
        }
        Accessible.name: itemView.modelData.title
        onActivated: idx => itemView.controller.choose(itemView.index, valueAt(idx))
    }

    Repeater {
        model: itemView.kind === "checks" || itemView.kind === "radio" ? itemView.modelData.options : []
        delegate: AbstractButton {
            id: option
            objectName: "feedbackOption"
            required property var modelData
            readonly property bool chosen: itemView.kind === "checks" ? itemView.isTicked(modelData.value)
                                                                     : itemView.answer === modelData.value
            Layout.fillWidth: true
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.role: itemView.kind === "checks" ? Accessible.CheckBox : Accessible.RadioButton
            Accessible.name: modelData.label
            Accessible.checked: chosen
            onClicked: {
                if (itemView.kind === "checks")
                    itemView.controller.tick(itemView.index, modelData.value, !chosen)
                else
                    itemView.controller.choose(itemView.index, modelData.value)
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            padding: KelmMetrics.spaceSmall
            background: Rectangle {
                radius: KelmMetrics.radiusCard
                color: option.hovered ? KelmPalette.surfaceLow : "transparent"
                KelmFocusRing { shown: option.visualFocus; gap: 0; radius: KelmMetrics.radiusCard }
            }
            contentItem: RowLayout {
                spacing: KelmMetrics.spaceMedium
                Rectangle {
                    // The mark of a check box or a radio button.
                    implicitWidth: 20
                    implicitHeight: 20
                    radius: itemView.kind === "checks" ? 4 : 10
                    color: option.chosen ? KelmPalette.blueText : "transparent"
                    border.width: 2
                    border.color: option.chosen ? KelmPalette.blueText : KelmPalette.muted
                    Label {
                        anchors.centerIn: parent
                        visible: option.chosen
                        text: itemView.kind === "checks" ? "✓" : "●"
                        color: KelmPalette.onBlue
                        font.pixelSize: KelmMetrics.fontLabel
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: option.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                }
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        active: itemView.kind === "text"
        visible: active
        sourceComponent: itemView.modelData.lines > 1 ? areaField : lineField
    }

    Component {
        id: lineField
        KelmTextField {
            objectName: "feedbackField"
            Accessible.name: itemView.modelData.title
            inputMethodHints: itemView.modelData.numeric ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
            Component.onCompleted: text = itemView.modelData.text || ""
            onTextEdited: itemView.controller.setText(itemView.index, text)
        }
    }

    Component {
        id: areaField
        TextArea {
            id: area
            objectName: "feedbackArea"
            Accessible.name: itemView.modelData.title
            wrapMode: TextEdit.Wrap
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBodyLarge
            leftPadding: KelmMetrics.spaceLarge // where the line fields' text starts
            rightPadding: KelmMetrics.spaceLarge
            topPadding: KelmMetrics.spaceMedium
            bottomPadding: KelmMetrics.spaceMedium
            // Five lines tall.
            implicitHeight: Math.max(contentHeight, 5 * font.pixelSize * 1.4) + topPadding + bottomPadding
            KeyNavigation.priority: KeyNavigation.BeforeItem
            Keys.onTabPressed: event => { nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason); event.accepted = true }
            // Filled and framed as the line fields above it.
            background: Rectangle {
                radius: KelmMetrics.radiusMedium
                color: KelmPalette.surfaceLow
                border.width: area.activeFocus ? 2 : 1.5
                border.color: area.activeFocus ? KelmPalette.blueText : KelmPalette.blueSoft
            }
            Component.onCompleted: text = itemView.modelData.text || ""
            onTextChanged: itemView.controller.setText(itemView.index, text)
        }
    }

    Label {
        objectName: "fieldMessage"
        Layout.fillWidth: true
        visible: itemView.message.length > 0
        text: itemView.message
        wrapMode: Text.Wrap
        color: KelmPalette.red
        font.pixelSize: KelmMetrics.fontLabel
    }
}
