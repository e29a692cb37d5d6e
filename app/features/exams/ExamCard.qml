import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One exam: the date tile (blue while the exam lies ahead, on the page colour once it is
// past, and the whole card dimmed then), the subject, the department, time and place and
// the examiner.
KelmCard {
    id: card

    required property var modelData
    required property int index

    objectName: "examCard" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    contentPadding: KelmMetrics.spaceMediumPlus
    opacity: modelData.past ? 0.6 : 1
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData.subjectName
    onActiveFocusChanged: {
        if (activeFocus && ListView.view)
            ListView.view.positionViewAtIndex(index, ListView.Contain)
    }
    // Around the card's surface while Tab has brought the keyboard here. Held by a property,
    // not a child, which would join the card's content.
    readonly property KelmFocusRing focusRing: KelmFocusRing {
        objectName: "examFocusRing"
        parent: card.background
        shown: card.visualFocus
        radius: KelmMetrics.radiusCard + gap
    }

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: KelmMetrics.spaceMediumPlus

        Rectangle {
            objectName: "examDateTile"
            readonly property color textColor: card.modelData.past ? KelmPalette.blueText : KelmPalette.onBlue
            Layout.preferredWidth: 64
            Layout.preferredHeight: 72
            Layout.alignment: Qt.AlignTop
            radius: KelmMetrics.radiusLarge
            color: card.modelData.past ? KelmPalette.background : KelmPalette.blue

            Column {
                anchors.centerIn: parent
                visible: card.modelData.hasDate
                spacing: 0
                Text {
                    objectName: "examDay"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: card.modelData.day
                    color: parent.parent.textColor
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontHeadline
                    font.weight: 800
                }
                Text {
                    objectName: "examMonth"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: card.modelData.month
                    color: parent.parent.textColor
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 700
                }
                Text {
                    objectName: "examWeekday"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: card.modelData.weekday
                    color: parent.parent.textColor
                    opacity: 0.8
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontCaption
                }
            }
            Column {
                anchors.centerIn: parent
                visible: !card.modelData.hasDate
                spacing: KelmMetrics.spaceTiny
                RecordIcon {
                    objectName: "examNoDateIcon"
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "event_busy"
                    color: parent.parent.textColor
                }
                Text {
                    objectName: "examNoDate"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "нет даты"
                    color: parent.parent.textColor
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontCaption
                    font.weight: 600
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline

            Label {
                objectName: "examSubject"
                Layout.fillWidth: true
                text: card.modelData.subjectName
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: 700
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "examKafedra"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.modelData.kafedra
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "examDetails"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.modelData.details
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "examTeacher"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.modelData.teacher
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
        }
    }
}
