import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The courses saved for work without a network: each row opens its saved copy, its
// delete button asks first; the header's action imports a course archive.
Item {
    id: page
    objectName: "savedCoursesScreen"

    required property SavedCoursesController controller

    Component.onCompleted: page.controller.shown(page.Window.window)

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Connections {
        target: page.controller
        function onOpened(kind, values) {
            if (kind === "deleteDialog") {
                deleteDialog.title = values.title
                deleteDialog.text = values.text
                deleteDialog.open()
            } else if (kind === "importDialog") {
                importDialog.fullname = values.fullname
                importDialog.lines = values.lines
                importDialog.open()
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: KelmTheme.barInset(page)
        spacing: KelmMetrics.spaceMedium

        EosHero {
            Layout.fillWidth: true
            title: "Сохранённые курсы"
            caption: "Офлайн"
            backLabel: "Назад"
            topPadding: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
            onBack: if (page.StackView.view) page.StackView.view.backRequested()
            action: importAction
        }

        KelmBusyIndicator {
            objectName: "savedCoursesLoading"
            Layout.alignment: Qt.AlignHCenter
            running: page.controller.status === "loading"
        }
        Label {
            objectName: "savedCoursesMessage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.controller.status === "error" || page.controller.status === "empty"
            text: page.controller.status === "error" ? "Не удалось прочитать сохранённые курсы." : "Нет сохранённых курсов"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyLarge
        }

        ListView {
            id: list
            objectName: "savedCourseList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: page.controller.status === "list"
            clip: true
            focus: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            model: page.controller.courses
            ScrollBar.vertical: ScrollBar {}
            Keys.onReturnPressed: page.controller.openCourse(currentIndex)
            Keys.onEnterPressed: page.controller.openCourse(currentIndex)
            Keys.onSpacePressed: page.controller.openCourse(currentIndex)
            Keys.onDeletePressed: page.controller.askDelete(currentIndex)

            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                objectName: "savedCourse" + index
                width: ListView.view.width
                focusPolicy: Qt.NoFocus
                padding: KelmMetrics.spaceMedium
                leftPadding: KelmMetrics.spaceLarge
                rightPadding: KelmMetrics.spaceSmall
                onClicked: {
                    list.currentIndex = index
                    page.controller.openCourse(index)
                }
                background: Rectangle {
                    color: row.hovered ? KelmPalette.surfaceLow : "transparent"
                    KelmFocusRing {
                        shown: list.activeFocus && list.currentIndex === row.index
                        gap: -2
                    }
                    KelmDivider {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        visible: row.index < list.count - 1
                    }
                }
                contentItem: RowLayout {
                    spacing: KelmMetrics.spaceMedium
                    CourseIcon {
                        name: row.modelData.imported ? "download_done" : "offline_pin"
                        color: KelmPalette.blueText
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceHairline
                        Label {
                            objectName: "savedCourseTitle" + row.index
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: row.modelData.title
                            wrapMode: Text.Wrap
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.titleSmall
                        }
                        Label {
                            Layout.fillWidth: true
                            textFormat: Text.PlainText
                            text: row.modelData.subtitle
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodySmall
                        }
                    }
                    KelmToolButton {
                        focusRing: false
                        id: deleteButton
                        objectName: "deleteSavedCourse" + row.index
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: "Удалить сохранённый курс"
                        ToolTip.visible: hovered || visualFocus
                        ToolTip.text: "Удалить сохранённый курс"
                        contentItem: CourseIcon { name: "delete"; color: KelmPalette.muted }
                        onClicked: page.controller.askDelete(row.index)
                        Keys.onReturnPressed: page.controller.askDelete(row.index)
                        Keys.onEnterPressed: page.controller.askDelete(row.index)
                        KelmFocusRing { shown: deleteButton.visualFocus; radius: KelmMetrics.radiusMedium }
                    }
                }
            }
        }
    }

    Component {
        id: importAction
        KelmHeroIconButton {
            objectName: "importButton"
            tip: "Импортировать курс"
            enabled: !page.controller.importing
            onClicked: page.controller.startImport()
            CourseIcon {
                anchors.centerIn: parent
                visible: !page.controller.importing
                name: "upload"
                color: KelmPalette.onBlue
            }
            KelmBusyIndicator {
                anchors.centerIn: parent
                width: 20
                height: 20
                running: page.controller.importing
            }
        }
    }

    KelmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        property string text
        parent: Overlay.overlay
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 480)
        focus: true
        onOpened: deleteCancel.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: page.controller.confirmDelete()
        contentItem: Label {
            objectName: "deleteText"
            textFormat: Text.PlainText
            text: deleteDialog.text
            wrapMode: Text.Wrap
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyMedium
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            KelmButton {
                id: deleteCancel
                objectName: "deleteCancel"
                kind: "text"
                text: "Отмена"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            KelmButton {
                objectName: "deleteConfirm"
                text: "Удалить"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    KelmDialog {
        id: importDialog
        objectName: "importDialog"
        property string fullname
        property var lines: []
        // Only the buttons answer; any other way out counts as "no".
        property bool answered: false
        parent: Overlay.overlay
        title: "Импорт курса"
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 480)
        focus: true
        onOpened: { answered = false; importCancel.forceActiveFocus(Qt.TabFocusReason) }
        onAccepted: { answered = true; page.controller.answerImport(true) }
        onClosed: if (!answered) page.controller.answerImport(false)
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceSmall
            Label {
                objectName: "importFullname"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: importDialog.fullname
                wrapMode: Text.Wrap
                color: KelmPalette.ink
                font: KelmTheme.fonts.titleMedium
            }
            Repeater {
                model: importDialog.lines
                Label {
                    required property string modelData
                    objectName: "importLine"
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: modelData
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                }
            }
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            KelmButton {
                id: importCancel
                objectName: "importCancel"
                kind: "text"
                text: "Отмена"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            KelmButton {
                objectName: "importConfirm"
                text: "Импортировать"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }
}
