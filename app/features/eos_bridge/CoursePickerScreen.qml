import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The course of one subject: its ranked candidates, the other courses, "no course" and,
// after a choice of the student's own, the way back to automatic matching.
Item {
    id: page
    objectName: "coursePickerScreen"

    required property CoursePickerController controller
    readonly property EosBridgeModel bridge: controller.bridge

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Item {
        id: content
        width: Math.min(page.width, 720)
        height: page.height
        anchors.horizontalCenter: page.horizontalCenter

        RowLayout {
            id: header
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
            anchors.leftMargin: KelmMetrics.spaceSmall
            anchors.rightMargin: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceTiny

            KelmButton {
                objectName: "backButton"
                text: "Назад"
                kind: "text"
                onClicked: page.StackView.view.backRequested()
            }
            Label {
                objectName: "pickerTitle"
                Layout.fillWidth: true
                text: page.controller.subjectName
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontTitle
                font.weight: 800
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        Item {
            id: body
            anchors.top: header.bottom
            anchors.topMargin: KelmMetrics.spaceSmall
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            KelmBusyIndicator {
                objectName: "pickerProgress"
                anchors.centerIn: parent
                visible: page.bridge.loading
                running: visible
            }
            Label {
                objectName: "pickerError"
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: text !== ""
                text: page.bridge.errorText
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }

            Flickable {
                id: list
                objectName: "pickerList"
                anchors.fill: parent
                anchors.bottomMargin: KelmTheme.barInset(page)
                visible: page.bridge.hasValue
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                contentHeight: column.implicitHeight + KelmMetrics.spaceLarge
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    width: list.width
                    spacing: KelmMetrics.spaceSmall

                    Label {
                        objectName: "pickerIntro"
                        Layout.fillWidth: true
                        Layout.leftMargin: KelmMetrics.spaceXLarge
                        Layout.rightMargin: KelmMetrics.spaceXLarge
                        text: "Выберите курс ЭОС для этого предмета. Связь запомнится, и в расписании и оценках появятся материалы, сроки и баллы курса."
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.bodyMedium
                        wrapMode: Text.Wrap
                    }

                    CoursePickerHeading {
                        visible: page.controller.candidates.length > 0
                        text: "Подходящие"
                    }
                    Repeater {
                        model: page.controller.candidates
                        delegate: CoursePickerTile {
                            objectName: "candidateTile" + index
                            Layout.fillWidth: true
                            onPicked: page.controller.choose(modelData.id)
                        }
                    }

                    CoursePickerHeading {
                        visible: page.controller.others.length > 0
                        text: "Остальные курсы"
                    }
                    Repeater {
                        model: page.controller.others
                        delegate: CoursePickerTile {
                            objectName: "otherTile" + index
                            Layout.fillWidth: true
                            onPicked: page.controller.choose(modelData.id)
                        }
                    }

                    Label {
                        objectName: "pickerNoCourses"
                        Layout.fillWidth: true
                        Layout.leftMargin: KelmMetrics.spaceXLarge
                        Layout.rightMargin: KelmMetrics.spaceXLarge
                        visible: page.controller.coursesEmpty
                        text: "Список курсов ЭОС ещё не загружен. Откройте образовательный портал, чтобы он сохранился."
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyMedium
                        wrapMode: Text.Wrap
                    }

                    KelmButton {
                        objectName: "pickerNone"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: KelmMetrics.spaceSmall
                        kind: "outlined"
                        text: "Курса нет в ЭОС"
                        busy: page.controller.busy
                        onClicked: page.controller.choose(-1)
                    }
                    KelmButton {
                        objectName: "pickerReset"
                        Layout.alignment: Qt.AlignHCenter
                        visible: page.controller.canReset
                        kind: "text"
                        text: "Подобрать автоматически"
                        enabled: !page.controller.busy
                        onClicked: page.controller.reset()
                    }
                }
            }
        }
    }
}
