import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A teacher's name as the timetable prints it, looked up in Moodle: progress, the
// message when nothing (or no network) is found, or the accounts to pick from. The found
// profile takes this page's place.
Item {
    id: page
    objectName: "teacherLookupScreen"

    required property TeacherLookupController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Component.onCompleted: controller.search()

    Loader {
        anchors.fill: parent
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: page.controller.teacherName }
    }

    Component {
        id: content
        Item {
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
                    objectName: "lookupTitle"
                    Layout.fillWidth: true
                    text: page.controller.teacherName
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                    elide: Text.ElideRight
                }
            }

            Item {
                id: body
                readonly property string stage: page.controller.stage
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom

                KelmBusyIndicator {
                    objectName: "lookupProgress"
                    anchors.centerIn: parent
                    visible: body.stage === "running" || body.stage === "opening"
                    running: visible
                }

                ColumnLayout {
                    objectName: "lookupMessage"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                    visible: body.stage === "failed" || body.stage === "notFound"
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "?"
                        color: KelmPalette.muted
                        font.pixelSize: KelmMetrics.fontHeadline * 2 // the person-search sign
                        font.weight: 800
                    }
                    Label {
                        objectName: "lookupMessageText"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.bodyLarge
                        text: body.stage === "failed"
                              ? "Не удалось найти преподавателя в ЭОС. Проверьте подключение к интернету."
                              : "Преподаватель не найден в ЭОС. Возможно, у него нет учётной записи в портале."
                    }
                    KelmButton {
                        objectName: "retryButton"
                        Layout.alignment: Qt.AlignHCenter
                        visible: body.stage === "failed"
                        focus: visible
                        text: "Повторить"
                        onClicked: page.controller.search()
                    }
                }

                ListView {
                    id: list
                    objectName: "lookupAccounts"
                    anchors.fill: parent
                    visible: body.stage === "list"
                    focus: visible
                    clip: true
                    keyNavigationEnabled: true
                    model: page.controller.accounts
                    spacing: KelmMetrics.spaceSmall
                    topMargin: KelmMetrics.spaceSmall
                    bottomMargin: KelmMetrics.spaceLarge
                    header: Label {
                        width: list.width
                        leftPadding: KelmMetrics.spaceLarge
                        rightPadding: KelmMetrics.spaceLarge
                        bottomPadding: KelmMetrics.spaceSmall
                        wrapMode: Text.WordWrap
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyMedium
                        text: "В ЭОС несколько учётных записей с этим именем — выберите нужную. Выбор запомнится."
                    }
                    delegate: ItemDelegate {
                        id: row
                        required property var modelData
                        required property int index
                        objectName: "account" + index
                        x: KelmMetrics.spaceLarge
                        width: list.width - 2 * KelmMetrics.spaceLarge
                        padding: KelmMetrics.spaceMedium
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: modelData.name
                        onClicked: page.controller.pick(index)
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        background: Rectangle {
                            radius: KelmMetrics.radiusLarge
                            color: row.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
                            KelmFocusRing { shown: row.visualFocus || (row.ListView.isCurrentItem && list.activeFocus); gap: 2; radius: KelmMetrics.radiusLarge }
                        }
                        contentItem: RowLayout {
                            spacing: KelmMetrics.spaceMedium
                            PersonAvatar {
                                Layout.preferredWidth: KelmMetrics.controlHeight
                                Layout.preferredHeight: KelmMetrics.controlHeight
                                source: row.modelData.avatar
                                name: row.modelData.name
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceHairline
                                Label {
                                    Layout.fillWidth: true
                                    text: row.modelData.name
                                    color: KelmPalette.ink
                                    font: KelmTheme.fonts.titleMedium
                                    wrapMode: Text.WordWrap
                                }
                                Label {
                                    objectName: "accountSubtitle"
                                    Layout.fillWidth: true
                                    visible: text !== ""
                                    text: row.modelData.subtitle
                                    color: KelmPalette.muted
                                    font: KelmTheme.fonts.bodySmall
                                    wrapMode: Text.WordWrap
                                }
                            }
                            Label { text: "›"; color: KelmPalette.muted; font.pixelSize: KelmMetrics.fontTitleLarge }
                        }
                    }
                }
            }
        }
    }
}
