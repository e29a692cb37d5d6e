import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The service centre (МФЦ): the student's applications and the catalogue of services on
// two tabs under the header. The header's button, "Повторить", pulling the applications
// down and F5 reload both lists, whichever tab is shown.
Item {
    id: page
    objectName: "mfcScreen"

    required property MfcController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    // The content keeps a readable width on a wide window; the header lines up with it.
    readonly property real contentWidth: Math.min(width, 760)
    readonly property real sideMargin: (width - contentWidth) / 2 + KelmMetrics.spaceMedium
    // How far the list must be pulled down before letting go refreshes it.
    readonly property real pullDistance: 70

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.visible
        onActivated: page.controller.refresh()
    }

    KelmHero {
        id: hero
        objectName: "mfcHero"
        width: parent.width
        label: "Справки и заявления"
        title: "МФЦ"
        topPadding: page.topInset + KelmMetrics.spaceXLarge
        leftPadding: (page.width - page.contentWidth) / 2 + KelmMetrics.heroPadding
        rightPadding: leftPadding
        action: Component {
            KelmHeroIconButton {
                objectName: "mfcRefresh"
                tip: "Обновить"
                onClicked: page.controller.refresh()
                MfcIcon {
                    anchors.centerIn: parent
                    name: "refresh"
                    color: KelmPalette.onBlue
                }
            }
        }

        KelmHeroTabs {
            id: tabs
            objectName: "mfcTabs"
            width: parent.width
            labels: ["Мои заявки", "Услуги"]
        }
    }

    StackLayout {
        id: pages
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        currentIndex: tabs.currentIndex

        // "Мои заявки"
        Item {
            objectName: "mfcApplicationsPage"

            KelmBusyIndicator {
                objectName: "mfcApplicationsProgress"
                anchors.centerIn: parent
                visible: page.controller.applicationsStatus === "loading"
                running: visible
            }

            MfcErrorView {
                objectName: "mfcApplicationsError"
                anchors.fill: parent
                visible: page.controller.applicationsStatus === "error"
                message: page.controller.applicationsError
                canRetry: true
                onRetry: page.controller.refresh()
            }

            ListView {
                id: applicationList
                objectName: "mfcApplicationList"
                anchors.fill: parent
                visible: page.controller.applicationsStatus === "data"
                model: visible ? page.controller.applications : []
                clip: true
                spacing: KelmMetrics.spaceSmall
                topMargin: KelmMetrics.spaceMedium
                bottomMargin: KelmMetrics.spaceMedium + page.bottomInset
                leftMargin: KelmMetrics.spaceMedium
                rightMargin: KelmMetrics.spaceMedium
                boundsBehavior: Flickable.DragOverBounds
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}

                property bool pulledFar: false
                onVerticalOvershootChanged: {
                    if (dragging && verticalOvershoot < -page.pullDistance)
                        pulledFar = true
                }
                onDraggingChanged: {
                    if (!dragging && pulledFar) {
                        pulledFar = false
                        page.controller.refresh()
                    }
                }

                header: Column {
                    objectName: "mfcApplicationsEmpty"
                    width: applicationList.width - applicationList.leftMargin - applicationList.rightMargin
                    visible: applicationList.count === 0
                    height: visible ? implicitHeight : 0
                    spacing: KelmMetrics.spaceMedium
                    topPadding: 180 // an empty list's picture sits well below the header
                    MfcIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 56 // the empty list's picture
                        height: 56
                        name: "task"
                        color: KelmPalette.muted
                    }
                    Label {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Заявок пока нет"
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyLarge
                        wrapMode: Text.Wrap
                    }
                }

                delegate: AbstractButton {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "mfcApplication" + index
                    width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                    topPadding: KelmMetrics.spaceMedium
                    bottomPadding: KelmMetrics.spaceMedium
                    leftPadding: KelmMetrics.spaceLarge
                    rightPadding: KelmMetrics.spaceLarge
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: modelData.title
                    onClicked: {
                        if (modelData.openable)
                            page.controller.openApplication(index)
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()

                    background: Rectangle {
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.surface
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: KelmPalette.ink
                            opacity: card.modelData.openable && (card.down ? 0.08 : card.hovered ? 0.04 : 0)
                        }
                        KelmFocusRing {
                            shown: card.visualFocus
                            radius: parent.radius + gap
                        }
                    }

                    contentItem: RowLayout {
                        id: cardRow
                        spacing: KelmMetrics.spaceMedium

                        Rectangle {
                            objectName: "mfcApplicationBadge"
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: KelmMetrics.compactControlHeight
                            implicitHeight: KelmMetrics.compactControlHeight
                            radius: height / 2
                            color: card.modelData.ready ? KelmPalette.greenSoft : KelmPalette.blueSoft
                            MfcIcon {
                                objectName: "mfcApplicationIcon"
                                anchors.centerIn: parent
                                width: KelmMetrics.smallIconSize
                                height: KelmMetrics.smallIconSize
                                name: card.modelData.ready ? "check" : "description"
                                color: card.modelData.ready ? KelmPalette.green : KelmPalette.blueText
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceHairline
                            Label {
                                objectName: "mfcApplicationTitle"
                                Layout.fillWidth: true
                                text: card.modelData.title
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.titleSmall
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "mfcApplicationSubtitle"
                                Layout.fillWidth: true
                                text: card.modelData.subtitle
                                color: KelmPalette.muted
                                font: KelmTheme.fonts.bodyMedium
                                wrapMode: Text.Wrap
                            }
                        }
                        Rectangle {
                            objectName: "mfcApplicationCount"
                            visible: card.modelData.notifications > 0
                            Layout.alignment: Qt.AlignVCenter
                            implicitWidth: Math.max(height, countText.implicitWidth + 2 * KelmMetrics.spaceXSmall)
                            implicitHeight: KelmMetrics.smallIconSize
                            radius: height / 2
                            color: KelmPalette.blue
                            Text {
                                id: countText
                                objectName: "mfcApplicationCountText"
                                anchors.centerIn: parent
                                text: card.modelData.notifications
                                color: KelmPalette.onBlue
                                font.family: KelmTheme.fontFamily
                                font.pixelSize: KelmMetrics.fontCaption
                                font.weight: 700
                            }
                        }
                    }
                }
            }
        }

        // "Услуги"
        Item {
            objectName: "mfcServicesPage"

            KelmBusyIndicator {
                objectName: "mfcServicesProgress"
                anchors.centerIn: parent
                visible: page.controller.servicesStatus === "loading"
                running: visible
            }

            MfcErrorView {
                objectName: "mfcServicesError"
                anchors.fill: parent
                visible: page.controller.servicesStatus === "error"
                message: page.controller.servicesError
            }

            ListView {
                objectName: "mfcServiceList"
                anchors.fill: parent
                visible: page.controller.servicesStatus === "data"
                model: visible ? page.controller.services : []
                clip: true
                spacing: KelmMetrics.spaceTiny
                topMargin: KelmMetrics.spaceMedium
                bottomMargin: KelmMetrics.spaceMedium + page.bottomInset
                leftMargin: KelmMetrics.spaceMedium
                rightMargin: KelmMetrics.spaceMedium
                keyNavigationEnabled: true
                ScrollBar.vertical: ScrollBar {}

                delegate: AbstractButton {
                    id: service
                    required property var modelData
                    required property int index
                    objectName: "mfcService" + index
                    width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
                    topPadding: KelmMetrics.spaceMedium
                    bottomPadding: KelmMetrics.spaceMedium
                    leftPadding: KelmMetrics.spaceLarge
                    rightPadding: KelmMetrics.spaceSmall
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: modelData.name
                    onClicked: page.controller.openService(index)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()

                    background: Rectangle {
                        radius: KelmMetrics.radiusMedium
                        color: KelmPalette.surface
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: KelmPalette.ink
                            opacity: service.down ? 0.08 : service.hovered ? 0.04 : 0
                        }
                        KelmFocusRing {
                            shown: service.visualFocus
                            radius: parent.radius + gap
                        }
                    }

                    contentItem: RowLayout {
                        id: serviceRow
                        spacing: KelmMetrics.spaceMedium

                        MfcIcon {
                            Layout.alignment: Qt.AlignVCenter
                            name: "description"
                            color: KelmPalette.blueText
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceHairline
                            Label {
                                objectName: "mfcServiceName"
                                Layout.fillWidth: true
                                text: service.modelData.name
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.titleSmall
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "mfcServiceCategory"
                                Layout.fillWidth: true
                                text: service.modelData.category
                                color: KelmPalette.muted
                                font: KelmTheme.fonts.bodyMedium
                                wrapMode: Text.Wrap
                            }
                        }
                        MfcIcon {
                            Layout.alignment: Qt.AlignVCenter
                            name: "chevron_right"
                            color: KelmPalette.muted
                        }
                    }
                }
            }
        }
    }
}
