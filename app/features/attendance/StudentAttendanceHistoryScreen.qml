import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The student's own attendance marks, one card per session in the order the service sends
// them. It loads the newest page when it opens; the bar's action, pulling the list down and
// "Повторить загрузку" start again from the newest, "Более ранние занятия" adds the next
// older page. A saved copy shown without a connection says so with its time.
Item {
    id: page
    objectName: "studentAttendanceHistoryScreen"

    required property StudentAttendanceHistoryController controller

    // How far the list must be pulled down before letting go reloads it.
    readonly property real pullDistance: 70
    // A reload started by pulling: its indicator stays until the load ends.
    property bool pulled: false

    Component.onCompleted: page.controller.load(false)

    Connections {
        target: page.controller
        function onChanged() {
            if (!page.controller.busy)
                page.pulled = false
        }
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    AttendanceBar {
        id: bar
        objectName: "historyBar"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        host: page
        title: "Моя посещаемость"
        tip: "Обновить историю"
        iconName: "refresh"
        actionEnabled: !page.controller.busy
        onTriggered: page.controller.load(false)
        onBack: page.StackView.view.backRequested()
    }

    component OutlinedAction: KelmButton {
        Layout.alignment: Qt.AlignHCenter
        kind: "outlined"
        enabled: !page.controller.busy
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    Flickable {
        id: list
        objectName: "historyList"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: page.parent ? KelmTheme.barInset(page.parent) : 0
        clip: true
        // One pixel more than the view, so that a short list can be pulled too.
        contentHeight: Math.max(height + 1, column.implicitHeight + 2 * KelmMetrics.spaceLarge)
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}

        property bool pulledFar: false
        onVerticalOvershootChanged: {
            if (dragging && verticalOvershoot < -page.pullDistance)
                pulledFar = true
        }
        onDraggingChanged: {
            if (!dragging && pulledFar) {
                pulledFar = false
                page.pulled = true
                page.controller.load(false)
            }
        }

        KelmBusyIndicator {
            objectName: "pullIndicator"
            anchors.horizontalCenter: parent.horizontalCenter
            y: KelmMetrics.spaceSmall
            z: 1
            visible: page.pulled && page.controller.busy
            running: visible
        }

        ColumnLayout {
            id: column
            x: (list.width - width) / 2
            y: KelmMetrics.spaceLarge
            width: Math.min(list.width - 2 * KelmMetrics.spaceLarge, 720)
            spacing: KelmMetrics.spaceMedium

            Label {
                objectName: "historyIntro"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: page.controller.introLine
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleMedium
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Здесь показаны только ваши отметки. Если заметили ошибку, сообщите преподавателю номер занятия."
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyMedium
            }
            Rectangle {
                objectName: "savedCopy"
                Layout.fillWidth: true
                visible: page.controller.savedLine.length > 0
                implicitHeight: savedText.implicitHeight + 2 * KelmMetrics.spaceMedium
                radius: KelmMetrics.radiusMedium
                color: KelmPalette.amberSoft
                Label {
                    id: savedText
                    objectName: "savedLine"
                    anchors.fill: parent
                    anchors.margins: KelmMetrics.spaceMedium
                    wrapMode: Text.Wrap
                    text: page.controller.savedLine
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                }
            }
            Label {
                objectName: "historyError"
                Layout.fillWidth: true
                visible: page.controller.error.length > 0
                wrapMode: Text.Wrap
                text: page.controller.error
                color: KelmTheme.current.scheme.error
                font: KelmTheme.fonts.bodyMedium
            }
            KelmProgressBar {
                objectName: "historyProgress"
                Layout.fillWidth: true
                visible: page.controller.busy
                indeterminate: true
            }
            Label {
                objectName: "historyEmpty"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceLarge
                visible: page.controller.showsEmpty
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Занятий с вашим участием пока нет."
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
            Repeater {
                model: page.controller.sessions
                delegate: Rectangle {
                    id: card
                    required property var modelData
                    objectName: "historyCard"
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 2 * KelmMetrics.spaceLarge
                    radius: KelmMetrics.radiusCard
                    color: KelmPalette.surface
                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        anchors.margins: KelmMetrics.spaceLarge
                        spacing: KelmMetrics.spaceTiny
                        Label {
                            objectName: "historyCourse"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: card.modelData.course
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.titleLarge
                        }
                        Label {
                            objectName: "historyLine"
                            Layout.fillWidth: true
                            wrapMode: Text.Wrap
                            text: card.modelData.line
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.bodyMedium
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: card.modelData.group.length > 0
                            wrapMode: Text.Wrap
                            text: card.modelData.group
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodySmall
                        }
                        Label {
                            objectName: "historyStatus"
                            Layout.fillWidth: true
                            Layout.topMargin: KelmMetrics.spaceSmall
                            text: card.modelData.status
                            color: KelmPalette.blueText
                            font: KelmTheme.fonts.titleMedium
                        }
                        Label {
                            objectName: "historyComment"
                            Layout.fillWidth: true
                            visible: card.modelData.comment.length > 0
                            wrapMode: Text.Wrap
                            text: card.modelData.comment
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.bodyMedium
                        }
                    }
                }
            }
            OutlinedAction {
                objectName: "moreButton"
                visible: page.controller.hasMore
                text: "Более ранние занятия"
                onClicked: page.controller.load(true)
            }
            OutlinedAction {
                objectName: "retryButton"
                visible: page.controller.error.length > 0
                text: "Повторить загрузку"
                onClicked: page.controller.load(false)
            }
        }
    }
}
