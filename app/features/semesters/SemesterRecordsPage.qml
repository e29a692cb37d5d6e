import QtQuick
import QtQuick.Controls
import Kelmor

// The frame of a section that shows one semester's stored records: the header card with
// the semester strip (busy while a refresh runs) and the list below it, or a progress
// indicator while the first refresh of an empty semester runs, or the section's empty
// text, or, when that refresh failed, the failure with "Повторить". While the store opens there is only a progress indicator; when it failed, only
// its error. The semester choice starts once the page has drawn its first frame.
Item {
    id: page

    required property SemesterChoice choice
    property string title
    property string emptyText
    // The heading over a failed refresh of a semester with nothing stored.
    property string failedText
    property alias model: list.model
    property alias delegate: list.delegate
    property alias header: list.header
    readonly property ListView list: list

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property bool storeReady: !choice.storeLoading && choice.storeError === ""
    // The list keeps a readable width on a wide window; the header's text lines up with it.
    readonly property real listWidth: Math.min(width, 760)
    readonly property real heroPadding: (width - listWidth) / 2 + KelmMetrics.heroPadding

    Component.onCompleted: choice.start(page)

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    KelmBusyIndicator {
        objectName: "storeProgress"
        anchors.centerIn: parent
        visible: page.choice.storeLoading
        running: visible
    }

    Label {
        objectName: "storeError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: page.choice.storeError !== ""
        text: page.choice.storeError
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyLarge
    }

    KelmHero {
        id: hero
        objectName: "recordsHero"
        z: 1
        visible: page.storeReady
        width: parent.width
        title: page.title
        busy: page.choice.syncing
        topPadding: page.topInset + KelmMetrics.spaceXLarge
        leftPadding: page.heroPadding
        rightPadding: page.heroPadding

        SemesterSelector {
            width: parent.width
            chips: page.choice.chips
            onPicked: number => page.choice.pick(number)
        }
    }

    Item {
        id: body
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        visible: page.storeReady

        ListView {
            id: list
            objectName: "recordsList"
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.horizontalCenter: parent.horizontalCenter
            width: page.listWidth
            visible: count > 0
            clip: true
            // A semester holds a few dozen cards at most: keep them all, so an opened card
            // stays open when it scrolls out of view and back.
            cacheBuffer: 100000
            topMargin: KelmMetrics.spaceSmallPlus
            bottomMargin: page.bottomInset + KelmMetrics.spaceSmallPlus
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
        }

        KelmBusyIndicator {
            objectName: "recordsProgress"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            visible: list.count === 0 && page.choice.syncing
            running: visible
        }

        Label {
            objectName: "recordsEmpty"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            width: Math.min(parent.width - 48, 480)
            visible: list.count === 0 && !page.choice.syncing && page.choice.failure === ""
            text: page.emptyText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyLarge
        }

        Column {
            objectName: "recordsFailed"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            width: Math.min(parent.width - 48, 480)
            visible: list.count === 0 && !page.choice.syncing && page.choice.failure !== ""
            spacing: KelmMetrics.spaceSmall

            RecordIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: KelmMetrics.compactControlHeight
                height: KelmMetrics.compactControlHeight
                name: "error_outline"
                color: KelmTheme.current.scheme.error
            }
            Label {
                objectName: "recordsFailedTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.failedText
                color: KelmTheme.current.scheme.error
                font: KelmTheme.fonts.titleMedium
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "recordsFailedText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.choice.failure
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
            KelmButton {
                objectName: "recordsRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "elevated"
                text: "Повторить"
                onClicked: page.choice.retry()
            }
        }
    }
}
