import QtQuick
import QtQuick.Controls
import Kelmor

// The social documents section: the header card (busy while the refresh runs), then the
// social-scholarship decisions and the material-aid decisions, each under its header
// when it has any, in stored order. While the store opens there is only a progress
// indicator; when it failed, only its error. The one refresh starts once the page has
// drawn its first frame.
Item {
    id: page
    objectName: "socialDocsScreen"

    required property SocialDocsController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property bool storeReady: !controller.storeLoading && controller.storeError === ""
    readonly property bool empty: controller.scholarships.length === 0 && controller.aid.length === 0
    readonly property real listWidth: Math.min(width, 760)
    readonly property real heroPadding: (width - listWidth) / 2 + KelmMetrics.heroPadding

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
        width: Math.min(parent.width - 48, 480)
        visible: page.controller.storeError !== ""
        text: page.controller.storeError
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyLarge
    }

    KelmHero {
        id: hero
        objectName: "socialDocsHero"
        z: 1
        visible: page.storeReady
        width: parent.width
        busy: page.controller.syncing
        label: "Назначения"
        title: "Социальные документы"
        topPadding: page.topInset + KelmMetrics.spaceXLarge
        leftPadding: page.heroPadding
        rightPadding: page.heroPadding
    }

    Item {
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.storeReady

        KelmBusyIndicator {
            objectName: "docsProgress"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            visible: page.empty && page.controller.syncing
            running: visible
        }

        Label {
            objectName: "docsEmpty"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            width: Math.min(parent.width - 48, 480)
            visible: page.empty && !page.controller.syncing
            text: "Нет социальных документов"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyLarge
        }

        Flickable {
            id: list
            objectName: "docsList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.listWidth
            visible: !page.empty
            clip: true
            contentWidth: width
            contentHeight: sections.implicitHeight
            topMargin: KelmMetrics.spaceSmallPlus
            bottomMargin: page.bottomInset + KelmMetrics.spaceSmallPlus
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            Keys.onPressed: event => {
                const step = event.key === Qt.Key_Down ? 48 : event.key === Qt.Key_Up ? -48 // a line
                           : event.key === Qt.Key_PageDown ? list.height * 0.9
                           : event.key === Qt.Key_PageUp ? -list.height * 0.9 : 0
                if (step === 0)
                    return
                const top = list.originY - list.topMargin
                const bottom = Math.max(top, list.originY + list.contentHeight + list.bottomMargin - list.height)
                list.contentY = Math.max(top, Math.min(bottom, list.contentY + step))
                event.accepted = true
            }
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: sections
                width: list.width

                GrantSectionHeader {
                    objectName: "scholarshipsHeader"
                    visible: page.controller.scholarships.length > 0
                    text: "Назначения на социальную стипендию"
                    first: true
                }
                Repeater {
                    model: page.controller.scholarships
                    delegate: SocialDocCard {}
                }
                GrantSectionHeader {
                    objectName: "aidHeader"
                    visible: page.controller.aid.length > 0
                    text: "Назначения на материальную помощь"
                    first: page.controller.scholarships.length === 0
                }
                Repeater {
                    model: page.controller.aid
                    delegate: SocialDocCard {
                        social: false
                    }
                }
            }
        }
        KelmViewFocusRing {
            objectName: "docsFocusRing"
            view: list
        }
    }
}
