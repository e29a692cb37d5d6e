import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One subject of the grades list: the mark badge, the subject and a line on its balls
// and mark; opened (click, Enter or Space) it shows the balls, the date of the mark and
// the attestations. The link to the subject's e-learning course sits at its foot.
KelmCard {
    id: card

    required property var modelData
    required property int index
    property bool expanded: false
    // The course bridge of the screen, for the strip at the card's foot.
    property EosBridgeModel bridge: null

    readonly property color markBackground: {
        switch (modelData.tone) {
        case "red": return KelmPalette.redSoft
        case "amber": return KelmPalette.amberSoft
        case "blue": return KelmPalette.blueSoft
        case "green": return KelmPalette.greenSoft
        }
        return KelmPalette.background
    }
    readonly property color markForeground: {
        switch (modelData.tone) {
        case "red": return KelmPalette.red
        case "amber": return KelmPalette.amber
        case "blue": return KelmPalette.blueText
        case "green": return KelmPalette.green
        }
        return KelmPalette.ink
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    objectName: "gradeCard" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    contentPadding: 0

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 0

        AbstractButton {
            id: header
            objectName: "gradeHeader" + card.index
            Layout.fillWidth: true
            padding: KelmMetrics.spaceMediumPlus
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.role: Accessible.Button
            Accessible.name: card.modelData.subjectName
            onClicked: card.expanded = !card.expanded
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onActiveFocusChanged: {
                if (activeFocus && card.ListView.view)
                    card.ListView.view.positionViewAtIndex(card.index, ListView.Contain)
            }

            background: KelmHeaderBackground {
                control: header
            }

            contentItem: RowLayout {
                spacing: KelmMetrics.spaceMediumPlus

                Rectangle {
                    objectName: "gradeBadge"
                    Layout.preferredWidth: KelmMetrics.controlHeight
                    Layout.preferredHeight: KelmMetrics.controlHeight
                    Layout.alignment: Qt.AlignTop
                    radius: KelmMetrics.radiusPanel
                    color: card.markBackground

                    Text {
                        objectName: "gradeBadgeText"
                        anchors.centerIn: parent
                        text: card.modelData.badge
                        color: card.markForeground
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: card.modelData.largeBadge ? 22 : 13
                        font.weight: 800
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceHairline

                    Label {
                        objectName: "gradeTitle"
                        Layout.fillWidth: true
                        text: card.modelData.subjectName
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.titleMedium
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "gradeSubtitle"
                        Layout.fillWidth: true
                        textFormat: Text.StyledText
                        text: card.modelData.description === ""
                              ? card.escaped(card.modelData.subtitle)
                              : card.escaped(card.modelData.subtitle) + "<b><font color=\"" + card.markForeground
                                + "\">" + card.escaped(card.modelData.description) + "</font></b>"
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyMedium
                        wrapMode: Text.Wrap
                    }
                }

                RecordIcon {
                    Layout.alignment: Qt.AlignVCenter
                    name: "expand_more"
                    color: KelmPalette.muted
                    rotation: card.expanded ? 180 : 0
                }
            }
        }

        ColumnLayout {
            objectName: "gradeDetails" + card.index
            visible: card.expanded
            Layout.fillWidth: true
            Layout.leftMargin: KelmMetrics.spaceLarge
            Layout.rightMargin: KelmMetrics.spaceLarge
            Layout.bottomMargin: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceSmallPlus

            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall

                Repeater {
                    model: {
                        const tiles = [{label: "Результат", value: card.modelData.resultBall},
                                       {label: "За семестр", value: card.modelData.semesterBall}]
                        if (card.modelData.examBall !== null && card.modelData.examBall !== undefined)
                            tiles.push({label: "С экзаменом", value: card.modelData.examBall})
                        return tiles
                    }
                    delegate: Rectangle {
                        required property var modelData
                        objectName: "ballTile"
                        Layout.fillWidth: true
                        implicitHeight: tileColumn.implicitHeight + 20
                        radius: KelmMetrics.radiusBox
                        color: KelmPalette.background

                        Column {
                            id: tileColumn
                            x: 12
                            y: 10
                            width: parent.width - 24
                            spacing: KelmMetrics.spaceHairline
                            Label {
                                width: parent.width
                                text: modelData.label
                                color: KelmPalette.muted
                                font: KelmTheme.fonts.labelSmall
                                elide: Text.ElideRight
                            }
                            Label {
                                objectName: "ballTileValue"
                                text: modelData.value
                                color: KelmPalette.ink
                                font.family: KelmTheme.fontFamily
                                font.pixelSize: KelmMetrics.fontBodyLarge
                                font.weight: 800
                            }
                        }
                    }
                }
            }

            Label {
                objectName: "gradeDate"
                visible: card.modelData.date !== ""
                text: card.modelData.date
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }

            Label {
                text: "Аттестации"
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleSmall
            }

            Label {
                objectName: "noAttestations"
                visible: card.modelData.attestations.length === 0
                text: "Данных по аттестациям пока нет"
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }

            Repeater {
                model: card.modelData.attestations
                delegate: RowLayout {
                    required property var modelData
                    required property int index
                    objectName: "attestation" + index
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceSmallPlus

                    Label {
                        Layout.preferredWidth: 52
                        text: modelData.label
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.labelMedium
                    }
                    Label {
                        objectName: "attestationOverLimit"
                        Layout.fillWidth: true
                        visible: modelData.overLimit
                        text: "Выше границы ЛАРИ"
                        color: KelmPalette.green
                        font: KelmTheme.fonts.labelMedium
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "attestationBar"
                        Layout.fillWidth: true
                        visible: !modelData.overLimit
                        implicitHeight: 6
                        radius: height / 2
                        color: KelmPalette.background

                        Rectangle {
                            objectName: "attestationFill"
                            width: parent.width * modelData.fraction
                            height: parent.height
                            radius: parent.radius
                            color: KelmPalette.blueText
                        }
                    }
                    Label {
                        objectName: "attestationText"
                        // The bars of one card end at the same place.
                        Layout.preferredWidth: Math.max(implicitWidth, 128)
                        horizontalAlignment: Text.AlignRight
                        text: modelData.text
                        color: KelmPalette.ink
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontLabel
                        font.weight: 700
                    }
                }
            }
        }

        EosGradeBridge {
            Layout.fillWidth: true
            bridge: card.bridge
            subjectName: card.modelData.subjectName
            semesterNumber: card.modelData.semester
        }
    }
}
