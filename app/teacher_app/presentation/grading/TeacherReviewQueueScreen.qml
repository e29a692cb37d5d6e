import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Очередь проверки": the course's assignments with their submissions counted by review
// state, a search, the attention filter; each card opens the assignment's submissions.
TeacherPresentation {
    id: page
    objectName: "teacherReviewQueueScreen"

    required property TeacherReviewQueueController controller
    property string title: "Очередь проверки"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "queueRefresh"
            iconName: "refresh"
            tip: "Обновить очередь"
            enabled: !page.controller.loading
            onClicked: page.controller.load()
        }
    }

    Flickable {
        id: flick
        objectName: "queueList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(1000, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "queueCourse"
                Layout.fillWidth: true
                text: page.controller.courseName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "queueTotal"
                Layout.fillWidth: true
                text: page.controller.totalLine
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "queueProgress"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.progressLine
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            TeacherSearchField {
                objectName: "queueSearch"
                Layout.fillWidth: true
                placeholderText: "Найти задание"
                onTextEdited: page.controller.setQuery(text)
            }
            TeacherSwitchRow {
                objectName: "queueAttention"
                Layout.fillWidth: true
                title: "Только требующие внимания"
                checked: page.controller.attentionOnly
                onClicked: page.controller.attentionOnly = !page.controller.attentionOnly
            }
            ProgressBar {
                objectName: "queueBusy"
                Layout.fillWidth: true
                visible: page.controller.loading
                indeterminate: visible
            }
            TeacherNotice {
                objectName: "queueError"
                Layout.fillWidth: true
                visible: page.controller.error !== ""
                icon: "error"
                text: page.controller.error
            }
            TeacherButton {
                objectName: "queueRetry"
                visible: page.controller.error !== ""
                kind: "outlined"
                iconName: "refresh"
                text: "Повторить"
                onClicked: page.controller.load()
            }
            TeacherNotice {
                objectName: "queueNothing"
                Layout.fillWidth: true
                visible: page.controller.nothingShown
                text: "Подходящих заданий нет."
            }
            Repeater {
                model: page.controller.rows
                delegate: TeacherCard {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "queueRow" + index
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: card.modelData.name
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: card.modelData.due
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.secondaryText
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "queueRowLine"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.modelData.line
                        font: TeacherTheme.fonts.bodyMedium
                        color: card.modelData.failed ? TeacherTheme.error : TeacherTheme.secondaryText
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        Layout.fillWidth: true
                        visible: card.modelData.counters.length > 0
                        spacing: KelmMetrics.spaceMedium
                        Repeater {
                            model: card.modelData.counters
                            delegate: Text {
                                required property string modelData
                                text: modelData
                                font: TeacherTheme.fonts.bodyMedium
                                color: TeacherTheme.ink
                            }
                        }
                    }
                    TeacherButton {
                        objectName: "queueOpen" + card.index
                        kind: "outlined"
                        iconName: "checklist"
                        text: "Открыть работы"
                        onClicked: page.controller.openAssignment(card.modelData.index)
                    }
                }
            }
        }
    }
}
