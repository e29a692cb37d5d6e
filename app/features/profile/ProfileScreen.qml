import QtQuick
import QtQuick.Controls
import Kelmor

// The profile section: the stored profile of the signed-in student as one scrolling
// list — the header card with the avatar, the name and the chips (busy while the
// refresh runs), the card into the e-learning portal and the study card. While the store
// opens there is only a progress indicator; when it failed, only its error; without a
// stored profile, "Нет данных профиля". The one refresh starts after the first frame.
Item {
    id: page
    objectName: "profileScreen"

    required property ProfileController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property bool storeReady: !controller.storeLoading && controller.storeError === ""
    // The list keeps a readable width on a wide window.
    readonly property real listWidth: Math.min(width, 760)

    Component.onCompleted: controller.start(page)

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    KelmBusyIndicator {
        objectName: "storeProgress"
        anchors.centerIn: parent
        visible: page.controller.storeLoading
        running: visible
    }

    Label {
        objectName: "storeError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
        visible: page.controller.storeError !== ""
        text: page.controller.storeError
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyLarge
    }

    Label {
        objectName: "profileEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
        visible: page.storeReady && !page.controller.hasProfile
        text: "Нет данных профиля"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodyLarge
    }

    Flickable {
        id: list
        objectName: "profileList"
        anchors.fill: parent
        visible: page.storeReady && page.controller.hasProfile
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + page.bottomInset + KelmMetrics.spaceLarge
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            width: page.listWidth
            x: (list.width - width) / 2
            spacing: KelmMetrics.spaceMedium

            KelmHero {
                id: hero
                objectName: "profileHero"
                width: parent.width
                busy: page.controller.syncing
                topPadding: page.topInset + KelmMetrics.spaceXLarge

                ProfileAvatar {
                    anchors.horizontalCenter: parent.horizontalCenter
                    controller: page.controller
                }

                Label {
                    objectName: "profileName"
                    width: parent.width
                    text: page.controller.fullName
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: KelmPalette.onBlue
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontHeadline
                    font.weight: Font.Bold
                }

                Row {
                    objectName: "profileChips"
                    visible: page.controller.chips.length > 0
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: KelmMetrics.spaceSmall

                    Repeater {
                        model: page.controller.chips
                        delegate: KelmHeroChip {
                            required property string modelData
                            objectName: "profileChip"
                            text: modelData
                        }
                    }
                }
            }

            ProfilePortalCard {
                width: parent.width
                onActivated: page.controller.openPortal()
            }

            KelmStudySection {
                width: parent.width
                rows: page.controller.studyRows
            }
        }
    }

    Connections {
        target: page.controller
        function onRawJsonReady(text) {
            rawDialog.rawText = text
            rawDialog.open()
        }
    }

    KelmDialog {
        id: rawDialog
        objectName: "rawJsonDialog"
        property string rawText
        title: "Отладка: сырой профиль (JSON)"
        width: Math.min(page.width - 2 * KelmMetrics.spaceHuge, 640)
        height: Math.min(page.height - 2 * KelmMetrics.spaceHuge, 560)
        standardButtons: Dialog.NoButton

        ScrollView {
            anchors.fill: parent
            TextArea {
                text: rawDialog.rawText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.family: "monospace"
                font.pixelSize: KelmMetrics.fontLabel
            }
        }

        footer: DialogButtonBox {
            KelmButton {
                objectName: "rawJsonOk"
                text: "ОК"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
