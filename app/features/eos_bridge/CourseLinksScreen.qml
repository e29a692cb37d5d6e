import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Связи с кабинетом": every subject of the cabinet with its course in the e-learning
// portal and how it came to it, unlinked subjects first; a subject opens its picker.
Item {
    id: page
    objectName: "courseLinksScreen"

    required property CourseLinksController controller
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
                objectName: "linksTitle"
                Layout.fillWidth: true
                text: "Связи с кабинетом"
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontTitle
                font.weight: 800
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
                objectName: "linksProgress"
                anchors.centerIn: parent
                visible: page.bridge.loading
                running: visible
            }
            Label {
                objectName: "linksMessage"
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                visible: text !== ""
                text: page.bridge.errorText !== "" ? page.bridge.errorText
                      : page.bridge.hasValue && page.controller.links.length === 0
                        ? "Предметы появятся после загрузки расписания и оценок." : ""
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }

            ListView {
                id: list
                objectName: "linksList"
                anchors.fill: parent
                anchors.bottomMargin: KelmTheme.barInset(page)
                visible: page.bridge.hasValue && page.controller.links.length > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: page.controller.links
                spacing: KelmMetrics.spaceSmall
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}

                header: Label {
                    objectName: "linksIntro"
                    width: list.width
                    leftPadding: KelmMetrics.spaceXLarge
                    rightPadding: KelmMetrics.spaceXLarge
                    bottomPadding: KelmMetrics.spaceSmall
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                    text: "Предметы кабинета и их курсы в ЭОС. Связи подбираются автоматически по семестру, названию и преподавателю — проверьте отмеченные «не связан»."
                }

                delegate: AbstractButton {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "linkRow" + index
                    width: list.width
                    leftInset: KelmMetrics.spaceLarge
                    rightInset: KelmMetrics.spaceLarge
                    leftPadding: leftInset + KelmMetrics.spaceLarge
                    rightPadding: rightInset + KelmMetrics.spaceLarge
                    topPadding: KelmMetrics.spaceMedium
                    bottomPadding: KelmMetrics.spaceMedium
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: modelData.subject

                    onClicked: page.controller.openPicker(modelData.subject)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()

                    contentItem: RowLayout {
                        spacing: KelmMetrics.spaceMedium
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceTiny
                            Label {
                                objectName: "linkSubject"
                                Layout.fillWidth: true
                                text: row.modelData.subject
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.titleSmall
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "linkCourse"
                                Layout.fillWidth: true
                                text: row.modelData.subtitle
                                color: KelmPalette.muted
                                font: KelmTheme.fonts.bodySmall
                                wrapMode: Text.Wrap
                            }
                            CourseLinkChip {
                                objectName: "linkChip"
                                look: row.modelData.chip
                            }
                        }
                        Label {
                            text: "›"
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontTitleLarge
                        }
                    }

                    background: Rectangle {
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.surface
                        KelmFocusRing { shown: row.visualFocus; radius: parent.radius + gap }
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: KelmPalette.blueText
                            opacity: row.down ? 0.10 : row.hovered ? 0.05 : 0
                        }
                    }
                }
            }
        }
    }
}
