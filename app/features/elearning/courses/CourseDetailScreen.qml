import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One Moodle course: the header with its refresh, the teachers, the cabinet card, the
// grade and offline buttons, then the sections of module tiles. A tile opens its module
// (a page, a sheet or a dialog, as the controller says). F5 refreshes; Escape closes the
// open sheet or dialog.
Item {
    id: page
    objectName: "courseDetailScreen"

    required property CourseDetailController controller

    function roleColour(role) {
        return KelmPalette[role] || KelmPalette.blueText
    }
    function tint(colour) {
        return Qt.rgba(colour.r, colour.g, colour.b, 0.12)
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_F5 && !page.controller.localOnly && page.controller.refreshEnabled) {
            page.controller.refresh()
            event.accepted = true
        }
    }

    Connections {
        target: page.controller
        function onOpened(kind, values) {
            if (kind === "fileSheet") {
                folderSheet.close()
                fileSheet.data = values
                fileSheet.open()
            } else if (kind === "folderSheet") {
                folderSheet.data = values
                folderSheet.open()
            } else if (kind === "assignmentSheet") {
                assignmentSheet.data = values
                assignmentSheet.open()
            } else if (kind === "localLink") {
                localLinkDialog.title = values.title
                localLinkDialog.text = values.text
                localLinkDialog.open()
            } else if (kind === "externalLink") {
                externalLinkDialog.text = values.text
                externalLinkDialog.open()
            } else if (kind === "archiveDialog") {
                archiveDialog.data = values
                archiveDialog.personal = values.personalDefault
                archiveDialog.open()
            }
        }
    }

    // The list begins below the window's buttons, which the header's refresh button
    // would otherwise pass under (see KelmTopBand).
    KelmTopBand {
        id: band
        objectName: "sectionListBand"
        inset: KelmTheme.topInset(page.parent)
    }

    ListView {
        id: list
        objectName: "sectionList"
        anchors.fill: parent
        anchors.topMargin: band.height
        anchors.bottomMargin: KelmTheme.barInset(page)
        clip: true
        focus: true
        activeFocusOnTab: false
        keyNavigationEnabled: false
        model: page.controller.loading || page.controller.error !== "" ? [] : page.controller.sections
        spacing: KelmMetrics.spaceLarge
        ScrollBar.vertical: ScrollBar {}
        footer: Item { width: list.width; height: KelmMetrics.spaceHuge }

        // The cabinet card, the teachers and the offline panel arrive after the sections.
        KelmHoldTop { view: list }

        header: ColumnLayout {
            width: list.width
            spacing: KelmMetrics.spaceLarge

            EosHero {
                Layout.fillWidth: true
                title: page.controller.title
                caption: "Курс"
                backLabel: "Назад"
                topPadding: KelmMetrics.spaceSmall
                onBack: if (page.StackView.view) page.StackView.view.backRequested()
                action: page.controller.localOnly ? null : refreshAction
            }

            ColumnLayout {
                objectName: "teachersBox"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceSmall
                Label {
                    objectName: "teachersCaption"
                    text: page.controller.teachersCaption
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.labelLarge
                }
                CourseTeachers {
                    Layout.fillWidth: true
                    teachers: page.controller.teachers
                    bridge: page.controller.bridge
                }
                Label {
                    objectName: "noTeachers"
                    visible: text !== ""
                    text: page.controller.noTeachersText
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                }
            }

            EosCourseCabinetCard {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                bridge: page.controller.bridge
                courseId: page.controller.courseId
            }

            ColumnLayout {
                objectName: "offlineBlock"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceSmall
                KelmButton {
                    objectName: "gradeButton"
                    Layout.fillWidth: true
                    kind: "outlined"
                    text: page.controller.gradeLabel
                    onClicked: page.controller.openGrades()
                }
                // One row where the three fit; in a narrow window the offline button takes a
                // row of its own above the two archive buttons, so that no label is cut. Placed
                // by hand: a grid whose columns change with the labels kept the archive buttons
                // at a stale width when the page opened over a saved copy.
                Item {
                    id: offlineRow
                    readonly property real gap: KelmMetrics.spaceSmall
                    readonly property bool fits: offlineButton.implicitWidth + shareButton.implicitWidth
                                                 + saveArchiveButton.implicitWidth + 2 * gap <= width
                    Layout.fillWidth: true
                    implicitHeight: fits ? offlineButton.height : offlineButton.height + gap + shareButton.height
                    KelmButton {
                        id: offlineButton
                        objectName: "offlineButton"
                        width: offlineRow.fits
                               ? offlineRow.width - shareButton.width - saveArchiveButton.width - 2 * offlineRow.gap
                               : offlineRow.width
                        text: page.controller.offlineButton.label
                        enabled: page.controller.offlineButton.enabled
                        onClicked: page.controller.offlineAction()
                    }
                    KelmButton {
                        id: shareButton
                        objectName: "shareButton"
                        x: offlineRow.fits ? offlineButton.width + offlineRow.gap : 0
                        y: offlineRow.fits ? 0 : offlineButton.height + offlineRow.gap
                        width: offlineRow.fits ? implicitWidth : (offlineRow.width - offlineRow.gap) / 2
                        kind: "outlined"
                        text: "Поделиться"
                        busy: page.controller.sharing
                        enabled: page.controller.archiveEnabled
                        ToolTip.text: "Поделиться архивом курса"
                        ToolTip.visible: hovered || visualFocus
                        onClicked: page.controller.shareArchive()
                    }
                    KelmButton {
                        id: saveArchiveButton
                        objectName: "saveArchiveButton"
                        x: offlineRow.width - width
                        y: shareButton.y
                        width: offlineRow.fits ? implicitWidth : (offlineRow.width - offlineRow.gap) / 2
                        kind: "outlined"
                        text: "Сохранить"
                        enabled: page.controller.archiveEnabled
                        ToolTip.text: "Сохранить архив на устройство"
                        ToolTip.visible: hovered || visualFocus
                        onClicked: page.controller.saveArchive()
                    }
                }
                CourseOfflinePanel {
                    Layout.fillWidth: true
                    visible: panel.visible === true
                    panel: page.controller.offlinePanel
                    onSyncRequested: page.controller.syncOffline()
                }
            }

            Loader {
                Layout.fillWidth: true
                active: page.controller.showNotice
                visible: active
                sourceComponent: SavedMoodleNotice {
                    savedAt: page.controller.savedAt
                    message: "Сохранённая структура. Доступны только ранее скачанные файлы."
                }
            }

            KelmBusyIndicator {
                objectName: "contentsProgress"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: KelmMetrics.spaceHuge
                visible: page.controller.loading
                running: visible
            }

            ColumnLayout {
                objectName: "errorView"
                Layout.fillWidth: true
                Layout.margins: KelmMetrics.spaceHuge
                visible: !page.controller.loading && page.controller.error !== ""
                spacing: KelmMetrics.spaceMedium
                CourseIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "cloud_off"
                    color: KelmPalette.muted
                    implicitWidth: 48
                    implicitHeight: 48
                }
                Label {
                    objectName: "errorText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.controller.error
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyLarge
                }
                KelmButton {
                    objectName: "retryButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Повторить"
                    onClicked: page.controller.refresh()
                }
            }

            ColumnLayout {
                objectName: "emptyView"
                Layout.fillWidth: true
                Layout.margins: KelmMetrics.spaceHuge
                visible: !page.controller.loading && page.controller.error === ""
                         && page.controller.sections.length === 0
                CourseIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "folder"
                    color: KelmPalette.muted
                    implicitWidth: 48
                    implicitHeight: 48
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Материалы курса пока отсутствуют"
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyLarge
                }
            }

            // The sections begin one gap below the last part shown above.
            Item {
                objectName: "headerEnd"
                Layout.fillWidth: true
                Layout.preferredHeight: 0
            }
        }

        delegate: ColumnLayout {
            id: section
            required property var modelData
            required property int index
            objectName: "section" + index
            x: KelmMetrics.spaceLarge
            width: list.width - 2 * KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceSmall

            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                Rectangle {
                    width: 4
                    height: 20
                    radius: 2
                    color: KelmPalette.blueText
                }
                Label {
                    objectName: "sectionTitle" + section.index
                    Layout.fillWidth: true
                    text: section.modelData.title
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                    wrapMode: Text.Wrap
                }
                Rectangle {
                    objectName: "sectionBadge" + section.index
                    implicitWidth: Math.max(height, badge.implicitWidth + KelmMetrics.spaceMedium)
                    implicitHeight: badge.implicitHeight + KelmMetrics.spaceHairline * 2
                    radius: height / 2
                    color: KelmPalette.blueSoft
                    Label {
                        id: badge
                        anchors.centerIn: parent
                        text: section.modelData.count
                        color: KelmPalette.blueText
                        font: KelmTheme.fonts.labelLarge
                    }
                }
            }

            Repeater {
                model: section.modelData.modules
                delegate: AbstractButton {
                    id: tile
                    required property var modelData
                    required property int index
                    readonly property color tone: page.roleColour(modelData.role)
                    readonly property var progress: page.controller.downloads[modelData.id]
                    readonly property bool downloading: progress !== undefined
                    objectName: "module" + modelData.id
                    Layout.fillWidth: true
                    padding: KelmMetrics.spaceMedium
                    focusPolicy: Qt.StrongFocus
                    enabled: !downloading
                    hoverEnabled: true
                    Accessible.name: modelData.name
                    onClicked: page.controller.tapModule(section.index, index)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onActiveFocusChanged: if (activeFocus) list.positionViewAtIndex(section.index, ListView.Contain)

                    background: Rectangle {
                        radius: KelmMetrics.radiusCard
                        color: tile.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
                        border.color: KelmPalette.line
                        KelmFocusRing { shown: tile.visualFocus }
                    }
                    contentItem: ColumnLayout {
                        spacing: KelmMetrics.spaceSmall
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceMedium
                            Rectangle {
                                implicitWidth: 40
                                implicitHeight: 40
                                radius: KelmMetrics.radiusMedium
                                color: page.tint(tile.tone)
                                CourseIcon {
                                    anchors.centerIn: parent
                                    name: tile.modelData.icon
                                    color: tile.tone
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceHairline
                                Label {
                                    Layout.fillWidth: true
                                    text: tile.modelData.name
                                    color: KelmPalette.ink
                                    font: KelmTheme.fonts.bodyLarge
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 3
                                    elide: Text.ElideRight
                                }
                                RowLayout {
                                    visible: tile.modelData.line !== "" || tile.modelData.extension !== ""
                                    spacing: KelmMetrics.spaceSmall
                                    Label {
                                        visible: tile.modelData.lineIsFile
                                        text: tile.modelData.extension
                                        color: tile.tone
                                        font: KelmTheme.fonts.labelLarge
                                    }
                                    Label {
                                        text: tile.modelData.line
                                        color: KelmPalette.muted
                                        font: KelmTheme.fonts.bodyMedium
                                    }
                                }
                            }
                            Item {
                                implicitWidth: KelmMetrics.iconSize
                                implicitHeight: KelmMetrics.iconSize
                                KelmBusyIndicator {
                                    anchors.fill: parent
                                    visible: tile.downloading
                                    running: visible
                                }
                                CourseIcon {
                                    anchors.fill: parent
                                    visible: !tile.downloading
                                    name: tile.modelData.hasFiles ? "more" : "chevron"
                                    color: KelmPalette.muted
                                }
                            }
                        }
                        KelmProgressBar {
                            objectName: "moduleProgress"
                            Layout.fillWidth: true
                            visible: tile.downloading && tile.progress >= 0
                            value: tile.downloading ? Math.max(0, tile.progress) : 0
                        }
                    }
                }
            }
        }
    }

    Component {
        id: refreshAction
        KelmHeroIconButton {
            objectName: "refreshButton"
            tip: "Проверить обновления курса"
            enabled: page.controller.refreshEnabled
            onClicked: page.controller.refresh()
            CourseIcon { anchors.centerIn: parent; name: "refresh"; color: KelmPalette.onBlue }
        }
    }

    // One action of a sheet: its icon in a tinted box, title and subtitle.
    component SheetAction: AbstractButton {
        id: action
        property string glyph
        property string subtitle
        Layout.fillWidth: true
        padding: KelmMetrics.spaceMedium
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        background: Rectangle {
            radius: KelmMetrics.radiusMedium
            color: action.hovered ? KelmPalette.surfaceLow : "transparent"
            KelmFocusRing { shown: action.visualFocus }
        }
        contentItem: RowLayout {
            spacing: KelmMetrics.spaceMedium
            Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: KelmMetrics.radiusMedium
                color: KelmPalette.blueSoft
                CourseIcon { anchors.centerIn: parent; name: action.glyph; color: KelmPalette.blueText }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    Layout.fillWidth: true
                    text: action.text
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyLarge
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: action.subtitle
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyMedium
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    component SheetHandle: Rectangle {
        Layout.alignment: Qt.AlignHCenter
        width: KelmMetrics.sheetHandleWidth
        height: KelmMetrics.sheetHandleHeight
        radius: height / 2
        color: KelmPalette.outline
    }

    KelmSheet {
        id: fileSheet
        objectName: "fileSheet"
        property var data: ({})
        focus: true
        onOpened: openAction.forceActiveFocus()
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceMedium
            SheetHandle {}
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                spacing: KelmMetrics.spaceMedium
                CourseIcon { name: fileSheet.data.icon || "file"; color: KelmPalette.blueText }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        objectName: "fileSheetTitle"
                        Layout.fillWidth: true
                        text: fileSheet.data.title || ""
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.titleMedium
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "fileSheetSize"
                        text: fileSheet.data.sizeLine || ""
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyMedium
                    }
                }
            }
            SheetAction {
                id: openAction
                objectName: "openFileAction"
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                glyph: "visibility"
                text: "Открыть"
                subtitle: "Просмотреть во внешнем приложении"
                onClicked: { fileSheet.close(); page.controller.openSheetFile(false) }
            }
            SheetAction {
                objectName: "saveFileAction"
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                Layout.bottomMargin: KelmMetrics.spaceLarge
                glyph: "download"
                text: "Скачать"
                subtitle: "Сохранить в папку Downloads"
                onClicked: { fileSheet.close(); page.controller.openSheetFile(true) }
            }
        }
    }

    KelmSheet {
        id: folderSheet
        objectName: "folderSheet"
        property var data: ({})
        readonly property var files: data.files || []
        focus: true
        height: Math.min(Math.max(implicitContentHeight + topPadding + bottomPadding, page.height * 0.3), page.height * 0.85)
        onOpened: (files.length > 0 ? folderFiles.itemAtIndex(0) : folderFiles).forceActiveFocus()
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceMedium
            SheetHandle {}
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceXLarge
                Layout.rightMargin: KelmMetrics.spaceXLarge
                spacing: KelmMetrics.spaceMedium
                CourseIcon { name: "folder"; color: KelmPalette.blueText }
                Label {
                    objectName: "folderSheetTitle"
                    Layout.fillWidth: true
                    text: folderSheet.data.title || ""
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Label {
                    objectName: "folderSheetCount"
                    text: folderSheet.files.length
                    color: KelmPalette.blueText
                    font: KelmTheme.fonts.labelLarge
                }
            }
            KelmDivider { Layout.fillWidth: true }
            ListView {
                id: folderFiles
                objectName: "folderFiles"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: contentHeight
                clip: true
                model: folderSheet.files
                delegate: SheetAction {
                    required property var modelData
                    required property int index
                    objectName: "folderFile" + index
                    width: folderFiles.width
                    glyph: modelData.icon
                    text: modelData.name
                    subtitle: modelData.sizeLine
                    onClicked: page.controller.showFolderFile(index)
                }
            }
        }
    }

    KelmSheet {
        id: assignmentSheet
        objectName: "assignmentSheet"
        property var data: ({})
        focus: true
        height: page.height * 0.7
        onOpened: assignmentContent.forceActiveFocus()
        contentItem: Flickable {
            id: assignmentContent
            clip: true
            contentHeight: assignmentColumn.implicitHeight
            activeFocusOnTab: true
            ColumnLayout {
                id: assignmentColumn
                width: parent.width
                spacing: KelmMetrics.spaceMedium
                SheetHandle {}
                Label {
                    objectName: "assignmentTitle"
                    Layout.fillWidth: true
                    Layout.leftMargin: KelmMetrics.spaceXLarge
                    Layout.rightMargin: KelmMetrics.spaceXLarge
                    text: assignmentSheet.data.title || ""
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleLarge
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: ["note", "task", "status", "grade"]
                    delegate: TextEdit {
                        required property string modelData
                        objectName: "assignment_" + modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: KelmMetrics.spaceXLarge
                        Layout.rightMargin: KelmMetrics.spaceXLarge
                        readOnly: true
                        selectByMouse: true
                        wrapMode: Text.Wrap
                        text: assignmentSheet.data[modelData] || ""
                        color: modelData === "note" ? KelmPalette.muted : KelmPalette.ink
                        font: KelmTheme.fonts.bodyMedium
                    }
                }
                Repeater {
                    model: assignmentSheet.data.files || []
                    delegate: SheetAction {
                        required property var modelData
                        required property int index
                        objectName: "assignmentFile" + index
                        Layout.leftMargin: KelmMetrics.spaceLarge
                        Layout.rightMargin: KelmMetrics.spaceLarge
                        glyph: "file"
                        text: modelData.name
                        subtitle: modelData.path
                        onClicked: page.controller.openAssignmentFile(index)
                    }
                }
                Item { implicitHeight: KelmMetrics.spaceLarge }
            }
        }
    }

    KelmDialog {
        id: localLinkDialog
        objectName: "localLinkDialog"
        property string text
        parent: Overlay.overlay
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 480)
        focus: true
        onOpened: localLinkClose.forceActiveFocus(Qt.TabFocusReason)
        contentItem: Flickable {
            implicitHeight: Math.min(localLinkText.implicitHeight, 360)
            contentHeight: localLinkText.implicitHeight
            clip: true
            TextEdit {
                id: localLinkText
                objectName: "localLinkText"
                width: parent.width
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                text: localLinkDialog.text
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            KelmButton {
                id: localLinkClose
                objectName: "localLinkClose"
                kind: "text"
                text: "Закрыть"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    KelmDialog {
        id: externalLinkDialog
        objectName: "externalLinkDialog"
        property string text
        parent: Overlay.overlay
        title: "Внешняя ссылка"
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 480)
        focus: true
        onOpened: externalCancel.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: page.controller.launchExternalLink()
        contentItem: Label {
            objectName: "externalLinkText"
            text: externalLinkDialog.text
            wrapMode: Text.Wrap
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyMedium
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            KelmButton {
                id: externalCancel
                objectName: "externalCancel"
                kind: "text"
                text: "Отмена"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            KelmButton {
                objectName: "externalGo"
                text: "Перейти"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    KelmDialog {
        id: archiveDialog
        objectName: "archiveDialog"
        property var data: ({})
        property bool personal: false
        parent: Overlay.overlay
        title: data.title || ""
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 480)
        focus: true
        onOpened: archiveCancel.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: page.controller.confirmArchive(data.saveToDevice === true, personal)
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceMedium
            Repeater {
                model: archiveDialog.data.notes || []
                Label {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                }
            }
            KelmCheckBox {
                id: personalBox
                objectName: "archivePersonal"
                Layout.fillWidth: true
                checked: archiveDialog.personal
                onToggled: archiveDialog.personal = checked
                text: archiveDialog.data.personalTitle || ""
                font: KelmTheme.fonts.bodyLarge
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: personalBox.indicator.width + personalBox.leftPadding + personalBox.spacing
                text: archiveDialog.data.personalSubtitle || ""
                wrapMode: Text.Wrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            KelmButton {
                id: archiveCancel
                objectName: "archiveCancel"
                kind: "text"
                text: "Отмена"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            KelmButton {
                objectName: "archiveConfirm"
                text: archiveDialog.data.confirm || ""
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
