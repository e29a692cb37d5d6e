import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Просмотр результатов": the finished attempt's times and grade, then each question with
// its outcome, its mark and the reviewed question. The keyboard the navigator gives the
// page goes on to the scrolling list, so the arrows scroll at once. Bound to the session it
// was opened in.
FocusScope {
    id: page
    objectName: "quizReviewScreen"

    required property QuizReviewController controller

    readonly property var outcomeLooks: ({
        "correct": { icon: "✓", fg: KelmPalette.green, bg: KelmPalette.greenSoft },
        "incorrect": { icon: "⊘", fg: KelmPalette.red, bg: KelmPalette.redSoft },
        "partiallyCorrect": { icon: "!", fg: KelmPalette.amber, bg: KelmPalette.amberSoft },
        "neutral": { icon: "?", fg: KelmPalette.muted, bg: KelmPalette.blueSoft }
    })

    Loader {
        anchors.fill: parent
        focus: true
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: "Просмотр результатов" }
    }

    Component {
        id: content
        QuizPageFrame {
            screen: page
            title: "Просмотр результатов"
            loading: page.controller.loading
            errorText: page.controller.errorText
            onBack: if (page.StackView.view) page.StackView.view.backRequested()
            onRetry: page.controller.reload()

            Flickable {
                id: scroller
                objectName: "reviewScroller"
                anchors.fill: parent
                contentHeight: column.implicitHeight + KelmMetrics.spaceHuge
                clip: true
                focus: true
                activeFocusOnTab: true
                ScrollBar.vertical: ScrollBar {}
                Keys.onDownPressed: contentY = Math.min(contentY + 60, Math.max(0, contentHeight - height))
                Keys.onUpPressed: contentY = Math.max(contentY - 60, 0)

                ColumnLayout {
                    id: column
                    x: KelmMetrics.spaceLarge
                    width: scroller.width - 2 * KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceMedium

                    Rectangle {
                        objectName: "reviewSummary"
                        Layout.fillWidth: true
                        implicitHeight: summary.implicitHeight + 2 * KelmMetrics.spaceLarge
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.surface
                        border.color: KelmPalette.line
                        ColumnLayout {
                            id: summary
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceLarge
                            spacing: KelmMetrics.spaceSmall
                            Label {
                                Layout.fillWidth: true
                                text: page.controller.quizName
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBodyLarge
                                font.weight: 700
                                wrapMode: Text.Wrap
                            }
                            KelmDivider { Layout.fillWidth: true }
                            Repeater {
                                model: page.controller.rows
                                delegate: Label {
                                    required property var modelData
                                    required property int index
                                    objectName: "reviewRow" + index
                                    readonly property bool isGrade: index === 3
                                    Layout.fillWidth: true
                                    textFormat: Text.StyledText
                                    wrapMode: Text.Wrap
                                    color: KelmPalette.muted
                                    font: KelmTheme.fonts.bodyMedium
                                    // The values are dates, durations and numbers written here.
                                    text: ["◷", "◉", "⌛", "★"][index] + "  " + modelData.label + " "
                                          + "<font color=\"" + (isGrade ? KelmPalette.blueText : KelmPalette.ink) + "\">"
                                          + (isGrade ? "<b>" + modelData.value + "</b>" : modelData.value) + "</font>"
                                }
                            }
                        }
                    }

                    Label {
                        Layout.topMargin: KelmMetrics.spaceSmall
                        text: "Детализация вопросов"
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.titleMedium
                    }

                    Repeater {
                        model: page.controller.questions
                        delegate: Rectangle {
                            id: card
                            required property var modelData
                            required property int index
                            objectName: "reviewQuestion" + index
                            readonly property var look: page.outcomeLooks[modelData.outcome]
                            Layout.fillWidth: true
                            implicitHeight: cardColumn.implicitHeight + 2 * KelmMetrics.spaceLarge
                            radius: KelmMetrics.radiusCard
                            color: KelmPalette.surface
                            border.color: KelmPalette.line
                            ColumnLayout {
                                id: cardColumn
                                anchors.fill: parent
                                anchors.margins: KelmMetrics.spaceLarge
                                spacing: KelmMetrics.spaceSmall
                                RowLayout {
                                    Layout.fillWidth: true
                                    Rectangle {
                                        implicitWidth: slotLabel.implicitWidth + 2 * KelmMetrics.spaceMedium
                                        implicitHeight: slotLabel.implicitHeight + KelmMetrics.spaceSmall
                                        radius: KelmMetrics.radiusSmall
                                        color: KelmPalette.blueSoft
                                        Label {
                                            id: slotLabel
                                            anchors.centerIn: parent
                                            text: "Вопрос " + card.modelData.slot
                                            color: KelmPalette.blueText
                                            font.weight: 700
                                        }
                                    }
                                    Item { Layout.fillWidth: true }
                                    Rectangle {
                                        objectName: "outcomeBadge"
                                        implicitWidth: outcome.implicitWidth + 2 * KelmMetrics.spaceMedium
                                        implicitHeight: outcome.implicitHeight + KelmMetrics.spaceSmall
                                        radius: KelmMetrics.radiusSmall
                                        color: card.look.bg
                                        Label {
                                            id: outcome
                                            objectName: "outcomeLabel"
                                            anchors.centerIn: parent
                                            text: card.look.icon + " " + card.modelData.label
                                            color: card.look.fg
                                            font.weight: 700
                                        }
                                    }
                                }
                                Label {
                                    objectName: "markText"
                                    Layout.fillWidth: true
                                    visible: card.modelData.mark !== ""
                                    text: card.modelData.mark
                                    color: KelmPalette.muted
                                    font: KelmTheme.fonts.bodySmall
                                    wrapMode: Text.Wrap
                                }
                                KelmDivider { Layout.fillWidth: true }
                                Text {
                                    objectName: "questionHtml"
                                    Layout.fillWidth: true
                                    textFormat: Text.RichText
                                    wrapMode: Text.Wrap
                                    color: KelmPalette.ink
                                    font.family: KelmTheme.fontFamily
                                    font.pixelSize: KelmMetrics.fontBodyLarge
                                    text: KelmPalette.linkStyle + page.controller.richText(card.modelData.html, KelmPalette.surfaceLow,
                                                                                           KelmPalette.greenSoft, KelmPalette.green,
                                                                                           KelmPalette.red, KelmPalette.amber)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
