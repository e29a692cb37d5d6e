import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A questionnaire filled in page by page: the intro, who sees the answers, the items of
// the page on display, "Назад" and "Далее"/"Отправить"; the completion text at the end.
// Leaving with edits that were not sent asks first, by every way back.
Item {
    id: page
    objectName: "feedbackScreen"

    required property FeedbackController controller

    property LeaveGuard leaveGuard: LeaveGuard {
        active: page.controller.dirty
    }

    LeaveDialog {
        guard: page.leaveGuard
        title: "Закрыть анкету?"
        text: "Изменения на текущей странице ещё не отправлены в Moodle."
        stayText: "Остаться"
        leaveText: "Закрыть"
    }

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
                objectName: "feedbackTitle"
                Layout.fillWidth: true
                text: page.controller.title
                elide: Text.ElideRight
                color: "white"
                // The app bar's title size.
                font.pixelSize: 18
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
            objectName: "feedbackProgress"
            anchors.centerIn: parent
            visible: page.controller.view === "loading"
            running: visible
        }

        ColumnLayout {
            objectName: "feedbackError"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
            visible: page.controller.view === "error"
            spacing: KelmMetrics.spaceMedium
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Не удалось загрузить анкету: " + page.controller.error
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

        ColumnLayout {
            objectName: "feedbackAccess"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
            visible: page.controller.view === "access" || page.controller.view === "noPage"
            spacing: KelmMetrics.spaceMedium
            KelmOutlineIcon {
                objectName: "feedbackAccessIcon"
                Layout.alignment: Qt.AlignHCenter
                // The info icon's size.
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                visible: page.controller.view === "access"
                // info_outline
                outline: "M11 7h2v2h-2zm0 4h2v6h-2zm1-9C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 18c-4.41 0-8-3.59-8-8s3.59-8 8-8 8 3.59 8 8-3.59 8-8 8z"
                color: KelmPalette.muted
            }
            Label {
                objectName: "feedbackAccessText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.view === "access" ? page.controller.accessText : "Moodle не вернул страницу анкеты."
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBodyLarge
            }
        }

        Flickable {
            id: done
            objectName: "feedbackCompletion"
            anchors.fill: parent
            visible: page.controller.view === "completed"
            contentHeight: doneColumn.implicitHeight + 2 * KelmMetrics.spaceHuge
            clip: true
            ScrollBar.vertical: ScrollBar {}
            ColumnLayout {
                id: doneColumn
                x: (done.width - width) / 2
                y: KelmMetrics.spaceHuge
                width: Math.min(done.width - 2 * KelmMetrics.spaceLarge, 720)
                spacing: KelmMetrics.spaceLarge
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "✓"
                    color: KelmPalette.green
                    // The check circle's size.
                    font.pixelSize: 64
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Анкета отправлена"
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitleLarge
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "completionText"
                    Layout.fillWidth: true
                    visible: page.controller.completionHtml.length > 0
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    text: KelmPalette.linkStyle + page.controller.completionHtml
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                    font.family: KelmTheme.fontFamily
                }
                KelmButton {
                    objectName: "doneButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Готово"
                    focus: done.visible
                    // Handed the keyboard when the questionnaire is sent (or opens sent), it
                    // shows its ring as a control Tab reached would; the pointer's press does not.
                    onActiveFocusChanged: if (activeFocus && focusReason !== Qt.MouseFocusReason) focusReason = Qt.TabFocusReason
                    onClicked: page.StackView.view.backRequested()
                }
            }
        }

        Flickable {
            id: scroller
            objectName: "feedbackForm"
            anchors.fill: parent
            visible: page.controller.view === "form"
            contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceLarge
            clip: true
            ScrollBar.vertical: ScrollBar {}
            KelmFocusFollow { flickable: scroller }

            ColumnLayout {
                id: column
                x: (scroller.width - width) / 2
                y: KelmMetrics.spaceLarge
                width: Math.min(scroller.width - 2 * KelmMetrics.spaceLarge, 720)
                spacing: KelmMetrics.spaceMedium

                Text {
                    objectName: "feedbackIntro"
                    Layout.fillWidth: true
                    visible: page.controller.intro.length > 0
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    text: KelmPalette.linkStyle + page.controller.intro
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                    font.family: KelmTheme.fontFamily
                }
                KelmDivider {
                    Layout.fillWidth: true
                    visible: page.controller.intro.length > 0
                }
                Rectangle {
                    objectName: "anonymityCard"
                    Layout.fillWidth: true
                    radius: KelmMetrics.radiusCard
                    color: KelmPalette.surface
                    implicitHeight: anonymityRow.implicitHeight + 2 * KelmMetrics.spaceMedium
                    RowLayout {
                        id: anonymityRow
                        anchors.fill: parent
                        anchors.margins: KelmMetrics.spaceMedium
                        spacing: KelmMetrics.spaceMedium
                        // An information mark, not a warning sign.
                        Label {
                            objectName: "anonymityIcon"
                            text: page.controller.anonymous ? "🔒" : "👤"
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontTitle
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                objectName: "anonymityTitle"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: page.controller.anonymous ? "Ответы отправляются анонимно"
                                                                : "Ответы связаны с вашей учётной записью"
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBodyLarge
                            }
                            Label {
                                objectName: "pageLabel"
                                text: page.controller.pageLabel
                                color: KelmPalette.muted
                                font.pixelSize: KelmMetrics.fontBody
                            }
                        }
                    }
                }

                Repeater {
                    model: page.controller.items
                    delegate: FeedbackItemView {
                        Layout.fillWidth: true
                        controller: page.controller
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceMedium
                    KelmButton {
                        objectName: "previousPageButton"
                        Layout.fillWidth: true
                        visible: page.controller.hasPrevious
                        kind: "outlined"
                        text: "← Назад"
                        enabled: !page.controller.submitting
                        onClicked: page.controller.back()
                    }
                    KelmButton {
                        objectName: "nextPageButton"
                        Layout.fillWidth: true
                        enabled: page.controller.forwardEnabled
                        busy: page.controller.submitting
                        text: page.controller.hasNext ? "Далее →" : "Отправить ➤"
                        onClicked: page.controller.forward()
                    }
                }
            }
        }
    }
}
