import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One application to the service centre: what was applied for, its number and status,
// the centre's notice, the receipt details, the approval sheet by stage, the comments and
// the documents the centre issued. A document or attachment is downloaded into the
// owner's export folder and then opened or saved elsewhere from a sheet. The header's
// button, pulling the page down and F5 load the application again.
Item {
    id: page
    objectName: "mfcApplicationScreen"

    required property MfcApplicationController controller

    // The content keeps a readable width on a wide window.
    readonly property real contentWidth: Math.min(width, 760)
    // How far the page must be pulled down before letting go refreshes it.
    readonly property real pullDistance: 70

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.visible && page.controller.route.routeIsCurrent
        onActivated: page.controller.refresh()
    }

    Loader {
        anchors.fill: parent
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage {
            title: "Заявка МФЦ"
        }
    }

    Component {
        id: content

        Item {
            RowLayout {
                id: header
                anchors.top: parent.top
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.contentWidth - KelmMetrics.spaceSmall - KelmMetrics.spaceLarge
                anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                spacing: KelmMetrics.spaceTiny

                KelmButton {
                    objectName: "backButton"
                    text: "Назад"
                    kind: "text"
                    onClicked: page.StackView.view.backRequested()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                Label {
                    objectName: "mfcApplicationPageTitle"
                    Layout.fillWidth: true
                    text: "Заявка МФЦ"
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                    elide: Text.ElideRight
                }
                AbstractButton {
                    id: refreshButton
                    objectName: "mfcApplicationRefresh"
                    implicitWidth: KelmMetrics.controlHeight
                    implicitHeight: KelmMetrics.controlHeight
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: "Обновить заявку"
                    ToolTip.text: "Обновить заявку"
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.delay: 500
                    onClicked: page.controller.refresh()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    background: Item {
                        Rectangle {
                            anchors.fill: parent
                            radius: height / 2
                            color: KelmPalette.ink
                            opacity: refreshButton.down ? 0.12 : refreshButton.hovered ? 0.06 : 0
                        }
                        KelmFocusRing {
                            shown: refreshButton.visualFocus
                            gap: 0
                            radius: height / 2
                        }
                    }
                    contentItem: Item {
                        MfcIcon {
                            anchors.centerIn: parent
                            name: "refresh"
                            color: KelmPalette.blueText
                        }
                    }
                }
            }

            Item {
                anchors.top: header.bottom
                anchors.topMargin: KelmMetrics.spaceSmall
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom

                KelmBusyIndicator {
                    objectName: "mfcApplicationProgress"
                    anchors.centerIn: parent
                    visible: page.controller.status === "loading"
                    running: visible
                }

                MfcErrorView {
                    objectName: "mfcApplicationError"
                    anchors.fill: parent
                    visible: page.controller.status === "error"
                    message: page.controller.error
                    canRetry: true
                    onRetry: page.controller.refresh()
                }

                Flickable {
                    id: flick
                    objectName: "mfcApplicationBody"
                    anchors.fill: parent
                    visible: page.controller.status === "data"
                    contentWidth: width
                    contentHeight: body.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.DragOverBounds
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

                    ColumnLayout {
                        id: body
                        x: (flick.width - width) / 2
                        width: page.contentWidth - 2 * KelmMetrics.spaceLarge
                        spacing: KelmMetrics.spaceMedium

                        Item { implicitHeight: KelmMetrics.spaceSmall }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceTiny
                            Label {
                                objectName: "mfcApplicationType"
                                Layout.fillWidth: true
                                text: page.controller.summary.typeName || ""
                                color: KelmPalette.ink
                                font: KelmTheme.fonts.titleLarge
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "mfcApplicationNumber"
                                Layout.fillWidth: true
                                text: page.controller.summary.number || ""
                                color: KelmPalette.muted
                                font: KelmTheme.fonts.bodyMedium
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "mfcApplicationStatus"
                                Layout.fillWidth: true
                                text: page.controller.summary.statusText || ""
                                color: KelmPalette.blueText
                                font: KelmTheme.fonts.titleSmall
                                wrapMode: Text.Wrap
                            }
                        }
                        Label {
                            objectName: "mfcApplicationNotice"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: page.controller.summary.notification || ""
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.bodyMedium
                            wrapMode: Text.Wrap
                        }
                        MfcApplicationInfo {
                            Layout.fillWidth: true
                            rows: page.controller.receiptRows
                        }
                        MfcApprovalList {
                            Layout.fillWidth: true
                            Layout.topMargin: KelmMetrics.spaceSmall
                            stages: page.controller.stages
                            rolesUnresolved: page.controller.rolesUnresolved
                        }
                        // An outlined button with the discussion icon, a spinner while
                        // the comments load.
                        AbstractButton {
                            id: commentsButton
                            objectName: "mfcShowComments"
                            Layout.fillWidth: true
                            Layout.topMargin: KelmMetrics.spaceSmall
                            implicitHeight: KelmMetrics.controlHeight
                            focusPolicy: Qt.StrongFocus
                            text: "Показать комментарии"
                            Accessible.name: text
                            onClicked: page.controller.showComments()
                            onActiveFocusChanged: if (activeFocus) page.reveal(flick, this)
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()

                            background: Rectangle {
                                radius: KelmMetrics.radiusLarge
                                color: "transparent"
                                border.width: 1.5 // the outline of the theme's outlined buttons
                                border.color: KelmPalette.blueText
                                Rectangle {
                                    anchors.fill: parent
                                    radius: parent.radius
                                    color: KelmPalette.blueText
                                    opacity: commentsButton.down ? 0.12 : commentsButton.hovered ? 0.08 : 0
                                }
                                KelmFocusRing {
                                    shown: commentsButton.visualFocus
                                    radius: parent.radius + gap
                                }
                            }
                            contentItem: Item {
                                RowLayout {
                                    anchors.centerIn: parent
                                    width: Math.min(implicitWidth, parent.width)
                                    spacing: KelmMetrics.spaceSmall
                                    Item {
                                        implicitWidth: KelmMetrics.smallIconSize
                                        implicitHeight: KelmMetrics.smallIconSize
                                        MfcIcon {
                                            anchors.fill: parent
                                            visible: !page.controller.commentsLoading
                                            name: "forum"
                                            color: KelmPalette.blueText
                                        }
                                        KelmBusyIndicator {
                                            objectName: "mfcCommentsProgress"
                                            anchors.fill: parent
                                            padding: 0
                                            running: page.controller.commentsLoading
                                        }
                                    }
                                    Label {
                                        Layout.fillWidth: true
                                        text: commentsButton.text
                                        color: KelmPalette.blueText
                                        font: KelmTheme.fonts.labelLarge
                                        elide: Text.ElideRight
                                    }
                                }
                            }
                        }

                        Label {
                            objectName: "mfcDocumentsHeading"
                            Layout.fillWidth: true
                            Layout.topMargin: KelmMetrics.spaceSmall
                            visible: page.controller.documents.length > 0
                            text: "Документы"
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.titleMedium
                        }
                        Repeater {
                            model: page.controller.documents
                            AbstractButton {
                                id: documentCard
                                required property var modelData
                                required property int index
                                objectName: "mfcDocument" + index
                                Layout.fillWidth: true
                                topPadding: KelmMetrics.spaceMedium
                                bottomPadding: KelmMetrics.spaceMedium
                                leftPadding: KelmMetrics.spaceLarge
                                rightPadding: KelmMetrics.spaceLarge
                                focusPolicy: Qt.StrongFocus
                                enabled: !page.controller.downloading
                                text: modelData.name
                                Accessible.name: text
                                onClicked: page.controller.downloadDocument(index)
                                onActiveFocusChanged: if (activeFocus) page.reveal(flick, this)
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()

                                background: Rectangle {
                                    radius: KelmMetrics.radiusMedium
                                    color: KelmPalette.surface
                                    Rectangle {
                                        anchors.fill: parent
                                        radius: parent.radius
                                        color: KelmPalette.ink
                                        opacity: documentCard.down ? 0.08 : documentCard.hovered ? 0.04 : 0
                                    }
                                    KelmFocusRing {
                                        shown: documentCard.visualFocus
                                        radius: parent.radius + gap
                                    }
                                }
                                contentItem: RowLayout {
                                    spacing: KelmMetrics.spaceMedium
                                    MfcIcon {
                                        Layout.alignment: Qt.AlignVCenter
                                        name: "pdf"
                                        color: KelmPalette.red
                                    }
                                    Label {
                                        objectName: "mfcDocumentName"
                                        Layout.fillWidth: true
                                        text: documentCard.text
                                        color: KelmPalette.ink
                                        font: KelmTheme.fonts.titleSmall
                                        wrapMode: Text.Wrap
                                    }
                                    Item {
                                        Layout.alignment: Qt.AlignVCenter
                                        implicitWidth: KelmMetrics.iconSize
                                        implicitHeight: KelmMetrics.iconSize
                                        MfcIcon {
                                            objectName: "mfcDocumentDownloadIcon"
                                            anchors.fill: parent
                                            visible: !page.controller.downloading
                                            name: "download"
                                            color: KelmPalette.blueText
                                        }
                                        KelmBusyIndicator {
                                            objectName: "mfcDocumentProgress"
                                            anchors.fill: parent
                                            padding: 0
                                            running: page.controller.downloading
                                        }
                                    }
                                }
                            }
                        }
                        Item { implicitHeight: KelmMetrics.spaceHuge }
                    }
                }
            }
        }
    }

    // Scrolls `flick` so that `item`, which took the keyboard focus, is in view.
    function reveal(flick, item) {
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        if (top < flick.contentY)
            flick.contentY = top
        else if (top + item.height > flick.contentY + flick.height)
            flick.contentY = Math.min(top, flick.contentHeight - flick.height)
    }

    Connections {
        target: page.controller
        function onChoiceRequested(fileName, canOpen) { choiceSheet.ask(fileName, canOpen) }
        function onCommentsShown() { commentsSheet.open() }
        function onSheetsClosed() {
            choiceSheet.close()
            commentsSheet.close()
        }
    }

    // What to do with a saved download. Closing it without a choice keeps the file.
    KelmSheet {
        id: choiceSheet
        objectName: "mfcChoiceSheet"
        parent: Overlay.overlay
        focus: true
        dragMargin: 0
        height: Math.min(choiceColumn.implicitHeight + topPadding + bottomPadding, parent ? parent.height : 400)
        leftPadding: Math.max(0, (width - 760) / 2)
        rightPadding: leftPadding
        bottomPadding: KelmMetrics.spaceLarge

        property string fileName
        property bool canOpen: false
        property bool answered: false

        function ask(name, openable) {
            fileName = name
            canOpen = openable
            answered = false
            open()
        }
        function answer(choice) {
            answered = true
            page.controller.choose(choice)
            close()
        }

        onOpened: (canOpen ? openChoice : shareChoice).forceActiveFocus(Qt.TabFocusReason)
        onClosed: {
            if (!answered)
                page.controller.choose("")
        }

        contentItem: ColumnLayout {
            id: choiceColumn
            spacing: KelmMetrics.spaceTiny

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: KelmMetrics.spaceSmall
                width: KelmMetrics.sheetHandleWidth
                height: KelmMetrics.sheetHandleHeight
                radius: height / 2
                color: KelmPalette.outline
            }
            Label {
                objectName: "mfcChoiceFile"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                Layout.bottomMargin: KelmMetrics.spaceSmall
                text: choiceSheet.fileName
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                elide: Text.ElideMiddle
            }
            MfcSheetAction {
                id: openChoice
                objectName: "mfcChoiceOpen"
                Layout.fillWidth: true
                visible: choiceSheet.canOpen
                iconName: "open_in_new"
                text: "Открыть"
                onClicked: choiceSheet.answer("open")
            }
            MfcSheetAction {
                id: shareChoice
                objectName: "mfcChoiceShare"
                Layout.fillWidth: true
                iconName: "share"
                text: "Поделиться"
                onClicked: choiceSheet.answer("share")
            }
        }
    }

    // The comments as loaded when the sheet opened.
    KelmSheet {
        id: commentsSheet
        objectName: "mfcCommentsSheet"
        parent: Overlay.overlay
        focus: true
        dragMargin: 0
        height: (parent ? parent.height : 800) * 0.65
        leftPadding: Math.max(0, (width - 760) / 2)
        rightPadding: leftPadding
        bottomPadding: 0

        onOpened: commentList.forceActiveFocus(Qt.TabFocusReason)

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceSmall

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                width: KelmMetrics.sheetHandleWidth
                height: KelmMetrics.sheetHandleHeight
                radius: height / 2
                color: KelmPalette.outline
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                text: "Комментарии"
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleMedium
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Label {
                    objectName: "mfcNoComments"
                    anchors.centerIn: parent
                    visible: page.controller.comments.length === 0
                    text: "Комментариев нет."
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyLarge
                }
                ListView {
                    id: commentList
                    objectName: "mfcCommentList"
                    anchors.fill: parent
                    visible: count > 0
                    model: page.controller.comments
                    clip: true
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    bottomMargin: KelmMetrics.spaceLarge
                    ScrollBar.vertical: ScrollBar {}

                    delegate: ColumnLayout {
                        id: commentEntry
                        required property var modelData
                        required property int index
                        objectName: "mfcComment" + index
                        x: KelmMetrics.spaceXLarge
                        width: ListView.view.width - 2 * KelmMetrics.spaceXLarge
                        spacing: KelmMetrics.spaceMedium

                        KelmDivider {
                            Layout.fillWidth: true
                            visible: commentEntry.index > 0
                            color: KelmPalette.outline
                        }
                        MfcCommentTile {
                            Layout.fillWidth: true
                            Layout.bottomMargin: KelmMetrics.spaceSmall
                            comment: commentEntry.modelData
                            onDownload: fileIndex => page.controller.downloadAttachment(commentEntry.index, fileIndex)
                        }
                    }
                }
            }
        }
    }
}
