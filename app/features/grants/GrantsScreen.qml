import QtQuick
import QtQuick.Controls
import Kelmor

// The grants section: the header card holding only the two tabs (busy while the refresh
// runs), then "Назначения" (the assignments, newest first) or "Выплаты и статус" (the ПГАС
// periods with the student's request, then the payments). While the store opens there is
// only a progress indicator; when it failed, only its error. The one refresh starts once
// the page has drawn its first frame.
Item {
    id: page
    objectName: "grantsScreen"

    required property GrantsController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property bool storeReady: !controller.storeLoading && controller.storeError === ""
    // The lists keep a readable width on a wide window; the tabs line up with them.
    readonly property real listWidth: Math.min(width, 760)
    readonly property real heroPadding: (width - listWidth) / 2 + KelmMetrics.heroPadding

    Component.onCompleted: controller.start(page)

    // The arrows, Page Up/Down, Home and End scroll a focused list.
    function scroll(view, event) {
        const step = event.key === Qt.Key_Down ? 48 : event.key === Qt.Key_Up ? -48 // a line
                   : event.key === Qt.Key_PageDown ? view.height * 0.9
                   : event.key === Qt.Key_PageUp ? -view.height * 0.9
                   : event.key === Qt.Key_End ? view.contentHeight
                   : event.key === Qt.Key_Home ? -view.contentHeight - view.height : 0
        if (step === 0)
            return
        const top = view.originY - view.topMargin
        const bottom = Math.max(top, view.originY + view.contentHeight + view.bottomMargin - view.height)
        view.contentY = Math.max(top, Math.min(bottom, view.contentY + step))
        event.accepted = true
    }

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
        objectName: "grantsHero"
        z: 1
        visible: page.storeReady
        width: parent.width
        busy: page.controller.syncing
        topPadding: page.topInset + KelmMetrics.spaceXLarge
        leftPadding: page.heroPadding
        rightPadding: page.heroPadding

        KelmHeroTabs {
            id: tabs
            objectName: "grantsTabs"
            width: parent.width
            labels: ["Назначения", "Выплаты и статус"]
        }
    }

    Item {
        id: body
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.storeReady

        // Page "Назначения".
        Item {
            objectName: "assignmentsPage"
            anchors.fill: parent
            visible: tabs.currentIndex === 0

            ListView {
                id: assignments
                objectName: "assignmentsList"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.listWidth
                visible: count > 0
                clip: true
                model: page.controller.assignments
                topMargin: KelmMetrics.spaceSmallPlus
                bottomMargin: page.bottomInset + KelmMetrics.spaceSmallPlus
                boundsBehavior: Flickable.StopAtBounds
                activeFocusOnTab: true
                Keys.onPressed: event => page.scroll(assignments, event)
                ScrollBar.vertical: ScrollBar {}
                delegate: GrantAssignmentCard {}
            }
            KelmViewFocusRing {
                objectName: "assignmentsFocusRing"
                view: assignments
            }

            KelmBusyIndicator {
                objectName: "assignmentsProgress"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -page.bottomInset / 2
                visible: assignments.count === 0 && page.controller.syncing
                running: visible
            }

            Label {
                objectName: "assignmentsEmpty"
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -page.bottomInset / 2
                width: Math.min(parent.width - 48, 480)
                visible: assignments.count === 0 && !page.controller.syncing
                text: "Нет истории назначений стипендий"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
        }

        // Page "Выплаты и статус": one scrolling list of both sections.
        Flickable {
            id: status
            objectName: "statusPage"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.listWidth
            visible: tabs.currentIndex === 1
            clip: true
            contentWidth: width
            contentHeight: sections.implicitHeight
            topMargin: KelmMetrics.spaceSmallPlus
            bottomMargin: page.bottomInset + KelmMetrics.spaceSmallPlus
            boundsBehavior: Flickable.StopAtBounds
            activeFocusOnTab: true
            Keys.onPressed: event => page.scroll(status, event)
            ScrollBar.vertical: ScrollBar {}

            Column {
                id: sections
                width: status.width

                GrantSectionHeader {
                    objectName: "candidatesHeader"
                    text: "Претендент на стипендии"
                    first: true
                }
                Repeater {
                    model: page.controller.candidates
                    delegate: GrantCandidateCard {}
                }
                GrantPlaceholder {
                    objectName: "candidatesEmpty"
                    visible: page.controller.candidates.length === 0
                    text: "Нет активных заявок на ПГАС или API не вернул данные."
                }
                GrantSectionHeader {
                    objectName: "paymentsHeader"
                    text: "История выплат"
                }
                Repeater {
                    model: page.controller.payments
                    delegate: GrantPaymentCard {}
                }
                GrantPlaceholder {
                    objectName: "paymentsEmpty"
                    visible: page.controller.payments.length === 0
                    text: "История выплат пуста. Возможно, API находится в стадии разработки."
                }
            }
        }
        KelmViewFocusRing {
            objectName: "statusFocusRing"
            view: status
        }
    }
}
