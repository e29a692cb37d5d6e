import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The portfolio: the header card with "Скрыть истёкшие" (busy while the refresh runs),
// then one expandable card per direction with its PGAS periods, the request and form
// buttons and its works. The header's button, F5 and pulling the list down refresh it; the
// add button opens the create-achievement form. While the store opens there is only a
// progress indicator; when it failed, only its error.
Item {
    id: page
    objectName: "achievementsScreen"

    required property AchievementsController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property bool storeReady: !controller.storeLoading && controller.storeError === ""
    // The list keeps a readable width on a wide window; the header lines up with it.
    readonly property real contentWidth: Math.min(width, 760)
    readonly property real heroPadding: (width - contentWidth) / 2 + KelmMetrics.heroPadding
    // How far the list must be pulled down before letting go refreshes it.
    readonly property real pullDistance: 70
    // The sections the student opened or closed, by direction id; the others follow
    // their rule.
    property var expandedByHand: ({})

    Component.onCompleted: controller.start(page)

    function toggleSection(directionId, expanded) {
        const next = Object.assign({}, expandedByHand)
        next[directionId] = !expanded
        expandedByHand = next
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.visible && page.storeReady
        onActivated: page.controller.refresh()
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
        objectName: "achievementsHero"
        z: 1
        visible: page.storeReady
        width: parent.width
        label: "Портфолио · ПГАС"
        title: "Достижения"
        busy: page.controller.syncing
        topPadding: page.topInset + KelmMetrics.spaceXLarge
        leftPadding: page.heroPadding
        rightPadding: page.heroPadding
        action: Component {
            AbstractButton {
                id: refreshButton
                objectName: "achievementsRefresh"
                implicitWidth: KelmMetrics.controlHeight
                implicitHeight: KelmMetrics.controlHeight
                Accessible.name: "Обновить"
                ToolTip.text: "Обновить"
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: 500
                onClicked: page.controller.refresh()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    radius: height / 2
                    color: KelmPalette.onBlue
                    opacity: refreshButton.down ? 0.2 : refreshButton.hovered ? 0.12 : 0
                }
                contentItem: Item {
                    PortfolioIcon {
                        anchors.centerIn: parent
                        name: "refresh"
                        color: KelmPalette.onBlue
                    }
                    KelmFocusRing {
                        shown: refreshButton.visualFocus
                        gap: 0
                        radius: height / 2
                        border.color: KelmPalette.onBlue
                    }
                }
            }
        }

        RowLayout {
            id: hideExpired
            objectName: "hideExpiredControl"
            spacing: KelmMetrics.spaceSmall
            KelmSwitch {
                objectName: "hideExpiredSwitch"
                // Without a text of its own the switch is as wide as its track.
                Layout.preferredWidth: indicator.width + leftPadding + rightPadding
                checked: page.controller.hideExpired
                Accessible.name: "Скрыть истёкшие"
                onToggled: page.controller.hideExpired = checked
            }
            Label {
                objectName: "hideExpiredLabel"
                text: "Скрыть истёкшие"
                color: KelmPalette.onBlue
                font.pixelSize: KelmMetrics.fontBody
                TapHandler {
                    onTapped: page.controller.hideExpired = !page.controller.hideExpired
                }
            }
        }
    }

    Flickable {
        id: list
        objectName: "portfolioList"
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth
        visible: page.storeReady
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight
        topMargin: KelmMetrics.spaceSmallPlus
        // Room under the last section for the add button.
        bottomMargin: page.bottomInset + KelmMetrics.largeControlHeight + 2 * KelmMetrics.spaceLarge
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}
        onDragEnded: {
            if (contentY < originY - topMargin - page.pullDistance)
                page.controller.refresh()
        }

        Column {
            id: sections
            x: KelmMetrics.spaceMedium
            width: list.width - 2 * KelmMetrics.spaceMedium
            spacing: KelmMetrics.spaceSmallPlus

            Repeater {
                model: page.controller.directions
                delegate: AchievementDirectionSection {
                    width: sections.width
                    controller: page.controller
                    expanded: {
                        const chosen = page.expandedByHand[modelData.directionId]
                        return chosen === undefined ? modelData.startsExpanded : chosen
                    }
                    onToggled: page.toggleSection(modelData.directionId, expanded)
                }
            }
        }
    }

    Label {
        objectName: "portfolioEmpty"
        anchors.centerIn: list
        width: Math.min(parent.width - 48, 480)
        visible: page.storeReady && page.controller.directions.length === 0 && !page.controller.syncing
        text: "Нет данных о достижениях"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodyLarge
    }

    KelmFab {
        id: addButton
        objectName: "addAchievement"
        visible: page.storeReady
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        // Beside the cards' column where the window leaves room for it, over its edge otherwise.
        anchors.rightMargin: Math.max(KelmMetrics.spaceLarge,
                                      (page.width - page.contentWidth) / 2 - width - KelmMetrics.spaceLarge)
        anchors.bottomMargin: page.bottomInset + KelmMetrics.spaceLarge
        Accessible.name: "Добавить достижение"
        ToolTip.text: "Добавить достижение"
        ToolTip.visible: hovered || visualFocus
        ToolTip.delay: 500
        contentItem: Item {
            implicitWidth: KelmMetrics.iconSize
            implicitHeight: KelmMetrics.iconSize
            PortfolioIcon {
                anchors.centerIn: parent
                name: "add"
                color: KelmPalette.onBlue
            }
        }
        onClicked: page.controller.openCreateForm()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        KelmFocusRing {
            shown: addButton.visualFocus
        }
    }

    Connections {
        target: page.controller
        function onDocumentSheetRequested(workId, contestName) {
            documentSheet.workId = workId
            documentSheet.contestName = contestName
            documentSheet.open()
        }
        function onPgasConfirmRequested(directionId) {
            pgasDialog.directionId = directionId
            pgasDialog.open()
        }
    }

    KelmSheet {
        id: documentSheet
        objectName: "documentSheet"
        parent: Overlay.overlay
        property var workId: 0
        property string contestName
        topPadding: KelmMetrics.spaceMedium
        onOpened: openChoice.forceActiveFocus(Qt.TabFocusReason)

        function choose(save) {
            close()
            page.controller.downloadAndOpen(workId, save)
        }

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceSmall
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 36
                implicitHeight: 4
                radius: 2
                color: KelmPalette.outline
            }
            Label {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                text: documentSheet.contestName
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: 700
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Label {
                Layout.leftMargin: KelmMetrics.spaceLarge
                text: "Прикреплённый PDF-документ"
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontLabel
            }
            DocumentChoice {
                id: openChoice
                objectName: "sheetOpen"
                glyph: "open"
                title: "Открыть"
                subtitle: "Просмотреть во внешнем приложении"
                onClicked: documentSheet.choose(false)
            }
            DocumentChoice {
                objectName: "sheetSave"
                glyph: "download"
                title: "Скачать"
                subtitle: "Сохранить в папку Downloads"
                onClicked: documentSheet.choose(true)
            }
            Item { implicitHeight: KelmMetrics.spaceLarge }
        }
    }

    component DocumentChoice: ItemDelegate {
        id: choice
        property string glyph
        property string title
        property string subtitle
        Layout.fillWidth: true
        Accessible.name: title
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: RowLayout {
            spacing: KelmMetrics.spaceLarge
            PortfolioIcon {
                name: choice.glyph
                color: KelmPalette.blueText
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    text: choice.title
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                }
                Label {
                    text: choice.subtitle
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                }
            }
        }
        background: Rectangle {
            color: choice.down ? Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.08)
                 : choice.hovered ? Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.04)
                 : "transparent"
            KelmFocusRing {
                shown: choice.visualFocus
                gap: -2
            }
        }
    }

    KelmDialog {
        id: pgasDialog
        objectName: "pgasDialog"
        parent: Overlay.overlay
        property var directionId: 0
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 400, 400)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        focus: true
        title: "Отправить заявку ПГАС?"
        onOpened: pgasCancel.forceActiveFocus(Qt.TabFocusReason)

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Label {
                Layout.fillWidth: true
                Layout.preferredWidth: pgasDialog.availableWidth
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                text: "Заявка будет отправлена на рассмотрение."
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                KelmButton {
                    id: pgasCancel
                    objectName: "pgasCancel"
                    kind: "text"
                    text: "Отмена"
                    onClicked: pgasDialog.close()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                KelmButton {
                    objectName: "pgasSend"
                    kind: "filled"
                    text: "Отправить"
                    onClicked: {
                        pgasDialog.close()
                        page.controller.confirmPgas(pgasDialog.directionId)
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
    }
}
