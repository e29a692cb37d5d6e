import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The editor of one field of a service's form, by its kind: a text field (one line,
// several lines, a number), a date field with its picker, a drop-down list, a card of
// check boxes, or a card saying the field cannot be filled here. The check's message
// stands under it after a save or a send.
Column {
    id: field

    required property var modelData
    required property int index
    required property MfcServiceFormController controller
    property bool locked: false

    readonly property string fieldId: modelData.id
    readonly property string kind: modelData.kind
    readonly property string message: controller.errors[fieldId] || ""
    readonly property var value: controller.values[fieldId]
    // One of the editor's controls has the keyboard.
    readonly property bool focused: activeFocus || (loader.item !== null && loader.item.activeFocus)

    objectName: "mfcField" + index
    spacing: KelmMetrics.spaceTiny
    bottomPadding: KelmMetrics.spaceMedium

    Label {
        objectName: "mfcFieldLabel"
        visible: field.kind !== "several" && field.kind !== "unsupported"
        width: parent.width
        text: field.modelData.name + (field.modelData.required ? " *" : "")
        color: KelmPalette.ink
        font: KelmTheme.fonts.titleSmall
        wrapMode: Text.Wrap
    }

    Loader {
        id: loader
        width: parent.width
        sourceComponent: {
            switch (field.kind) {
            case "text":
            case "number":
                return lineEditor
            case "multiline":
                return areaEditor
            case "date":
                return dateEditor
            case "choice":
                return choiceEditor
            case "several":
                return severalEditor
            default:
                return unsupportedCard
            }
        }
    }

    Label {
        objectName: "mfcFieldHint"
        visible: field.modelData.tooltip !== "" && field.kind !== "several" && field.kind !== "unsupported"
        width: parent.width
        text: field.modelData.tooltip
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodySmall
        wrapMode: Text.Wrap
    }

    Label {
        objectName: "mfcFieldError"
        visible: field.message !== ""
        width: parent.width
        text: field.message
        color: KelmTheme.current.scheme.error
        font: KelmTheme.fonts.bodySmall
        wrapMode: Text.Wrap
    }

    Component {
        id: lineEditor
        KelmTextField {
            objectName: "mfcTextInput"
            readOnly: field.locked
            inputMethodHints: field.kind === "number" ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
            Accessible.name: field.modelData.name
            onTextEdited: field.controller.setText(field.fieldId, text)
        }
    }

    Component {
        id: areaEditor
        TextArea {
            objectName: "mfcTextInput"
            readOnly: field.locked
            wrapMode: TextEdit.Wrap
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBodyLarge
            // Up to four lines, then it scrolls with the page.
            height: Math.min(implicitHeight, contentHeight / Math.max(1, lineCount) * 4 + topPadding + bottomPadding)
            clip: true
            Accessible.name: field.modelData.name
            onTextChanged: {
                if (activeFocus)
                    field.controller.setText(field.fieldId, text)
            }
            background: Rectangle {
                radius: KelmMetrics.radiusMedium
                color: KelmPalette.surfaceLow
                border.width: parent.activeFocus ? 2 : 1
                border.color: parent.activeFocus ? KelmPalette.blueText : KelmPalette.outline
            }
        }
    }

    Component {
        id: dateEditor
        KelmTextField {
            id: dateInput
            objectName: "mfcDateInput"
            readOnly: true
            text: typeof field.value === "string" ? field.value : ""
            placeholderText: "ГГГГ-ММ-ДД"
            rightPadding: KelmMetrics.spaceLarge + KelmMetrics.iconSize + KelmMetrics.spaceSmall
            Accessible.name: field.modelData.name
            function choose() {
                if (field.locked)
                    return
                const today = new Date()
                datePicker.openAt({ year: today.getFullYear(), month: today.getMonth() + 1, day: today.getDate() },
                                  { year: 2000, month: 1, day: 1 }, { year: 2100, month: 1, day: 1 })
            }
            Keys.onSpacePressed: choose()
            Keys.onReturnPressed: choose()
            Keys.onEnterPressed: choose()
            TapHandler { onTapped: dateInput.choose() }
            MfcIcon {
                anchors.right: parent.right
                anchors.rightMargin: KelmMetrics.spaceLarge
                anchors.verticalCenter: parent.verticalCenter
                name: "event"
                color: KelmPalette.muted
            }
            KelmDatePicker {
                id: datePicker
                objectName: "mfcDatePicker"
                parent: Overlay.overlay
                onClosed: dateInput.forceActiveFocus()
                onPicked: (y, m, d) => {
                    field.controller.setDate(field.fieldId, y, m, d)
                    dateInput.deselect()
                }
            }
        }
    }

    Component {
        id: choiceEditor
        KelmComboBox {
            objectName: "mfcChoiceInput"
            model: field.modelData.choices
            textRole: "name"
            valueRole: "id"
            currentIndex: -1
            displayText: currentIndex < 0 ? "Не выбрано" : currentText
            enabled: !field.controller.busy && !field.locked
            Accessible.name: field.modelData.name
            onActivated: field.controller.setText(field.fieldId, currentValue)
            KelmFocusRing {
                shown: parent.visualFocus
            }
        }
    }

    Component {
        id: severalEditor
        Rectangle {
            objectName: "mfcSeveralCard"
            implicitHeight: choices.implicitHeight + 2 * KelmMetrics.spaceMedium
            radius: KelmMetrics.radiusLarge
            color: KelmPalette.surface
            border.width: 1
            border.color: KelmPalette.outline
            Column {
                id: choices
                x: KelmMetrics.spaceMedium
                y: KelmMetrics.spaceMedium
                width: parent.width - 2 * KelmMetrics.spaceMedium
                Label {
                    width: parent.width
                    text: field.modelData.name
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleSmall
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: field.modelData.choices
                    delegate: KelmCheckBox {
                        id: box
                        required property var modelData
                        required property int index
                        objectName: "mfcChoice" + index
                        width: choices.width
                        text: modelData.name
                        checked: field.kind === "several" && (field.value || []).indexOf(modelData.id) >= 0
                        enabled: !field.controller.busy && !field.locked
                        onToggled: field.controller.setChosen(field.fieldId, modelData.id, checked)
                    }
                }
            }
        }
    }

    Component {
        id: unsupportedCard
        Rectangle {
            objectName: "mfcUnsupportedCard"
            implicitHeight: unsupported.implicitHeight + 2 * KelmMetrics.spaceMedium
            radius: KelmMetrics.radiusLarge
            color: KelmPalette.surface
            border.width: 1
            border.color: KelmPalette.outline
            Column {
                id: unsupported
                x: KelmMetrics.spaceMedium
                y: KelmMetrics.spaceMedium
                width: parent.width - 2 * KelmMetrics.spaceMedium
                spacing: KelmMetrics.spaceTiny
                Label {
                    width: parent.width
                    text: field.modelData.name
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleSmall
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "mfcUnsupportedNotice"
                    width: parent.width
                    text: field.modelData.notice
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyMedium
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
