import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One question of an attempt page: "Вопрос <slot>", the question text and the inputs of
// its kind. Every input shows the stored answer and hands changes to the controller. The
// lists of inputs are counted, not listed, so that an answer (which brings a new question
// record) keeps the inputs, and the keyboard, where they are.
Rectangle {
    id: card

    required property var question
    required property QuizAttemptController controller
    readonly property string kind: question.kind !== undefined ? question.kind : ""
    readonly property var options: question.options !== undefined ? question.options : []
    readonly property var links: question.links !== undefined ? question.links : []

    implicitHeight: column.implicitHeight + 2 * KelmMetrics.spaceLarge
    radius: KelmMetrics.radiusCard
    color: KelmPalette.surface
    border.color: KelmPalette.line

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceMedium

        Rectangle {
            implicitWidth: chip.implicitWidth + 2 * KelmMetrics.spaceMedium
            implicitHeight: chip.implicitHeight + KelmMetrics.spaceSmall
            radius: KelmMetrics.radiusSmall
            color: KelmPalette.blueSoft
            Label {
                id: chip
                anchors.centerIn: parent
                text: "Вопрос " + card.question.slot
                color: KelmPalette.blueText
                font.weight: 700
            }
        }

        Text {
            objectName: "questionText"
            Layout.fillWidth: true
            visible: card.kind !== "cloze"
            textFormat: Text.RichText
            wrapMode: Text.Wrap
            color: KelmPalette.ink
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontBodyLarge
            lineHeight: 1.4
            text: KelmPalette.linkStyle + card.question.text
            onLinkActivated: link => card.controller.openLink(link)
            HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
        }

        // The text's links again, for the keyboard.
        KelmLinkButtons {
            Layout.fillWidth: true
            links: card.links
            buttonName: "questionLink"
            onOpened: url => card.controller.openLink(url)
        }

        // singleChoice, trueFalse
        Repeater {
            model: card.kind === "singleChoice" || card.kind === "trueFalse" ? card.options.length : 0
            delegate: KelmRadioButton {
                id: radio
                required property int index
                readonly property var modelData: card.options[index] || ({})
                objectName: "option" + index
                Layout.fillWidth: true
                text: modelData.label
                font.pixelSize: KelmMetrics.fontBodyLarge
                checked: card.question.value === modelData.value
                autoExclusive: false
                onClicked: {
                    card.controller.choose(card.question.field, modelData.value)
                    checked = Qt.binding(() => card.question.value === radio.modelData.value)
                }
            }
        }

        // multiChoice
        Repeater {
            model: card.kind === "multiChoice" ? card.options.length : 0
            delegate: KelmCheckBox {
                id: box
                required property int index
                readonly property var modelData: card.options[index] || ({})
                objectName: "option" + index
                Layout.fillWidth: true
                text: modelData.label
                font.pixelSize: KelmMetrics.fontBodyLarge
                checked: modelData.checked
                onClicked: card.controller.choose(modelData.value, checked ? "1" : "0")
                Keys.onReturnPressed: toggle(), clicked()
                Keys.onEnterPressed: toggle(), clicked()
            }
        }

        // shortAnswer, numerical, essay
        Loader {
            Layout.fillWidth: true
            active: card.kind === "shortAnswer" || card.kind === "numerical" || card.kind === "essay"
            visible: active
            sourceComponent: card.kind === "essay" ? essay : line
        }
        Component {
            id: line
            KelmTextField {
                objectName: "answerField"
                label: "Введите ответ..."
                text: card.question.value
                inputMethodHints: card.kind === "numerical" ? Qt.ImhFormattedNumbersOnly : Qt.ImhNone
                onTextEdited: card.controller.type(card.question.field, text)
            }
        }
        Component {
            id: essay
            TextArea {
                objectName: "essayField"
                placeholderText: "Напишите эссе..."
                text: card.question.value
                wrapMode: TextEdit.Wrap
                font.pixelSize: KelmMetrics.fontBodyLarge
                implicitHeight: Math.max(contentHeight, 6 * font.pixelSize * 1.4) + topPadding + bottomPadding
                onTextChanged: if (activeFocus) card.controller.type(card.question.field, text)
                Keys.onTabPressed: event => { nextItemInFocusChain().forceActiveFocus(Qt.TabFocusReason); event.accepted = true }
            }
        }

        // matching
        Repeater {
            model: card.kind === "matching" && card.question.rows !== undefined ? card.question.rows.length : 0
            delegate: RowLayout {
                id: matchRow
                required property int index
                readonly property var modelData: card.question.rows[index] || ({})
                objectName: "matchRow" + index
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceMedium
                Label {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 3
                    text: matchRow.modelData.text
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBodyLarge
                }
                QuizChoiceBox {
                    objectName: "matchChoice"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    placeholder: "Выбрать..."
                    options: card.question.options
                    value: matchRow.modelData.value
                    Accessible.name: matchRow.modelData.text
                    onPicked: chosen => card.controller.choose(matchRow.modelData.field, chosen)
                }
            }
        }

        // cloze
        Flow {
            objectName: card.kind === "cloze" ? "clozeFlow" : ""
            Layout.fillWidth: true
            visible: card.kind === "cloze"
            spacing: 0
            Repeater {
                model: card.kind === "cloze" && card.question.pieces !== undefined ? card.question.pieces.length : 0
                delegate: Item {
                    id: piece
                    required property int index
                    readonly property var modelData: card.question.pieces[index] || ({})
                    width: modelData.kind === "text" ? Math.min(words.implicitWidth, card.width - 2 * KelmMetrics.spaceLarge)
                           : modelData.kind === "input" ? 148 : 168
                    height: modelData.kind === "text" ? Math.max(words.implicitHeight, 44) : 44
                    // The words between the gaps as they were written: emphasis, indices and
                    // entities drawn, never shown as markup.
                    Text {
                        id: words
                        objectName: "clozeText" + piece.index
                        visible: piece.modelData.kind === "text"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        textFormat: Text.RichText
                        wrapMode: Text.Wrap
                        text: piece.modelData.kind === "text" ? KelmPalette.linkStyle + piece.modelData.text : ""
                        color: KelmPalette.ink
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontBodyLarge
                        Accessible.name: piece.modelData.plain !== undefined ? piece.modelData.plain : ""
                        onLinkActivated: link => card.controller.openLink(link)
                        HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
                    }
                    // A gap's field: the text stands in the middle of its 36 px, the letters
                    // whole from top to bottom.
                    KelmTextField {
                        objectName: "clozeInput" + piece.index
                        visible: piece.modelData.kind === "input"
                        x: 4; y: 4
                        width: 140; height: 36
                        leftPadding: KelmMetrics.spaceSmall
                        rightPadding: KelmMetrics.spaceSmall
                        topPadding: 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        text: piece.modelData.value !== undefined ? piece.modelData.value : ""
                        Accessible.name: "Пропуск " + (piece.index + 1)
                        onTextEdited: card.controller.type(piece.modelData.name, text)
                    }
                    QuizChoiceBox {
                        objectName: "clozeSelect" + piece.index
                        visible: piece.modelData.kind === "select"
                        x: 4; y: 4
                        width: 160; height: 36
                        placeholder: "..."
                        options: piece.modelData.options !== undefined ? piece.modelData.options : []
                        value: piece.modelData.value !== undefined ? piece.modelData.value : ""
                        Accessible.name: "Пропуск " + (piece.index + 1)
                        onPicked: chosen => card.controller.choose(piece.modelData.name, chosen)
                    }
                }
            }
        }

        // fallbackHtml
        Rectangle {
            objectName: "fallbackBox"
            Layout.fillWidth: true
            visible: card.kind === "fallbackHtml"
            implicitHeight: fallback.implicitHeight + 2 * KelmMetrics.spaceMedium
            radius: KelmMetrics.radiusSmall
            color: Qt.rgba(KelmPalette.amber.r, KelmPalette.amber.g, KelmPalette.amber.b, 0.05)
            border.color: Qt.rgba(KelmPalette.amber.r, KelmPalette.amber.g, KelmPalette.amber.b, 0.2)
            ColumnLayout {
                id: fallback
                anchors.fill: parent
                anchors.margins: KelmMetrics.spaceMedium
                Label {
                    Layout.fillWidth: true
                    text: "⚠ Сложный тип вопроса. Используйте форму ниже:"
                    color: KelmPalette.amber
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontBody
                    text: KelmPalette.linkStyle + (card.question.html !== undefined ? card.question.html : "")
                }
            }
        }
    }
}
