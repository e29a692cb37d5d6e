import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Профиль": one Moodle user with the ways to write and to ask for a contact. Bound to
// the session it was opened in: once that ends, the ended-session page stands instead.
Item {
    id: page
    objectName: "userProfileScreen"

    required property UserProfileController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Loader {
        anchors.fill: parent
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: "Профиль" }
    }

    Component {
        id: content
        Item {
            id: body

            RowLayout {
                id: header
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                anchors.leftMargin: KelmMetrics.spaceSmall
                anchors.rightMargin: KelmMetrics.spaceSmall
                KelmButton {
                    id: back
                    objectName: "backButton"
                    text: "Назад"
                    kind: "text"
                    onClicked: page.StackView.view.backRequested()
                }
                Label {
                    objectName: "profileTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Профиль"
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                }
                // Keeps the title centred against the back button.
                Item { Layout.preferredWidth: back.implicitWidth }
            }

            Item {
                anchors.top: header.bottom
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom

                KelmBusyIndicator {
                    objectName: "profileProgress"
                    anchors.centerIn: parent
                    visible: page.controller.loading
                    running: visible
                }

                ColumnLayout {
                    objectName: "profileError"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                    visible: page.controller.failed
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "!"
                        color: KelmPalette.red
                        font.pixelSize: KelmMetrics.fontHeadline * 2 // the error's sign
                        font.weight: 800
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: "Не удалось загрузить профиль"
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.bodyLarge
                    }
                    KelmButton {
                        objectName: "retryButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Повторить"
                        focus: page.controller.failed
                        onClicked: page.controller.reload()
                    }
                }

                Flickable {
                    id: scroller
                    objectName: "profileContent"
                    anchors.fill: parent
                    visible: !page.controller.loading && !page.controller.failed
                    contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceLarge
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    ColumnLayout {
                        id: column
                        readonly property var user: page.controller.user
                        x: (scroller.width - width) / 2
                        y: KelmMetrics.spaceLarge
                        width: Math.min(scroller.width - 2 * KelmMetrics.spaceLarge, 640)
                        spacing: KelmMetrics.spaceMedium

                        PersonAvatar {
                            objectName: "profileAvatar"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: 120 // the profile's large picture
                            Layout.preferredHeight: 120
                            source: column.user.avatar || ""
                            name: column.user.fullName || ""
                            online: column.user.online || false
                            dotSize: KelmMetrics.iconSize
                        }
                        Label {
                            objectName: "profileName"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            text: column.user.fullName || ""
                            color: KelmPalette.ink
                            font.pixelSize: KelmMetrics.fontHeadline
                            font.weight: 700
                        }
                        Rectangle {
                            objectName: "profileDepartment"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.maximumWidth: column.width
                            visible: (column.user.department || "") !== ""
                            implicitWidth: department.implicitWidth + 2 * KelmMetrics.spaceMedium
                            implicitHeight: department.implicitHeight + 2 * KelmMetrics.spaceTiny
                            radius: height / 2
                            color: KelmPalette.blueSoft
                            Label {
                                id: department
                                anchors.fill: parent
                                anchors.leftMargin: KelmMetrics.spaceMedium
                                anchors.rightMargin: KelmMetrics.spaceMedium
                                verticalAlignment: Text.AlignVCenter
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                                text: column.user.department || ""
                                color: KelmPalette.blueText
                                font: KelmTheme.fonts.bodySmall
                            }
                        }
                        KelmButton {
                            objectName: "writeMessageButton"
                            Layout.fillWidth: true
                            text: "Написать сообщение"
                            focus: !page.controller.loading && !page.controller.failed
                            onClicked: page.controller.writeMessage()
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                        }
                        KelmButton {
                            objectName: "addContactButton"
                            Layout.fillWidth: true
                            visible: !page.controller.own
                            kind: "outlined"
                            text: "Добавить в контакты"
                            busy: page.controller.adding
                            busyText: "Отправка..."
                            enabled: !page.controller.adding
                            onClicked: page.controller.addContact()
                            Keys.onReturnPressed: if (enabled) clicked()
                            Keys.onEnterPressed: if (enabled) clicked()
                        }
                        Rectangle {
                            objectName: "profileDetails"
                            Layout.fillWidth: true
                            Layout.topMargin: KelmMetrics.spaceSmall
                            implicitHeight: details.implicitHeight + 2 * KelmMetrics.spaceLarge
                            radius: KelmMetrics.radiusCard
                            color: KelmPalette.surface
                            ColumnLayout {
                                id: details
                                anchors.fill: parent
                                anchors.margins: KelmMetrics.spaceLarge
                                spacing: KelmMetrics.spaceMedium
                                ProfileDetailRow {
                                    objectName: "emailRow"
                                    glyph: "@"
                                    label: "Email"
                                    value: (column.user.email || "") !== "" ? column.user.email : "Не указан"
                                }
                                KelmDivider {
                                    Layout.fillWidth: true
                                    visible: aboutRow.visible
                                }
                                ProfileDetailRow {
                                    id: aboutRow
                                    objectName: "aboutRow"
                                    visible: (column.user.description || "") !== ""
                                    glyph: "i"
                                    label: "О себе"
                                    value: column.user.description || ""
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
