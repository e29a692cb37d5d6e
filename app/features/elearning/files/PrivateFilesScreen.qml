import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Личные файлы": the student's private file area on the Moodle site: how much of the
// quota is used, the files, uploads from the device ("Загрузить") and the file sheet with
// "Открыть" and "Скачать". Bound to the session it was opened in.
Item {
    id: page
    objectName: "privateFilesScreen"

    required property PrivateFilesController controller

    function toneColor(tone) {
        switch (tone) {
        case "red": return KelmPalette.red
        case "amber": return KelmPalette.amber
        default: return KelmPalette.blueText
        }
    }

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
        ExpiredRoutePage { title: "Личные файлы" }
    }

    MoodleFileSheet {
        id: fileSheet
        onChosen: (name, url, saveCopy) => page.controller.openFile(name, url, saveCopy)
    }

    Component {
        id: content
        Item {
            RowLayout {
                id: header
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                anchors.leftMargin: KelmMetrics.spaceSmall
                anchors.rightMargin: KelmMetrics.spaceSmall
                z: 1
                KelmButton {
                    id: back
                    objectName: "backButton"
                    text: "Назад"
                    kind: "text"
                    onClicked: page.StackView.view.backRequested()
                }
                Label {
                    objectName: "privateFilesTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Личные файлы"
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                }
                Item { Layout.preferredWidth: back.implicitWidth }
            }

            Flickable {
                id: flick
                objectName: "privateFilesList"
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 760)
                clip: true
                // Always scrollable, also when the content is short.
                boundsBehavior: Flickable.DragOverBounds
                contentWidth: width
                contentHeight: Math.max(height + 1, column.implicitHeight + KelmMetrics.largeControlHeight + 3 * KelmMetrics.spaceLarge)
                ScrollBar.vertical: ScrollBar {}

                KelmBusyIndicator {
                    objectName: "privateFilesProgress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    y: flick.height / 2 - height / 2
                    visible: page.controller.loading
                    running: visible
                }

                Label {
                    objectName: "privateFilesError"
                    width: parent.width - 2 * KelmMetrics.spaceHuge
                    x: KelmMetrics.spaceHuge
                    y: flick.height / 2 - height / 2
                    visible: !page.controller.loading && page.controller.error !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: page.controller.error
                    color: KelmPalette.red
                    font.pixelSize: KelmMetrics.fontBodyLarge
                }

                ColumnLayout {
                    id: column
                    width: parent.width
                    visible: !page.controller.loading && page.controller.error === ""
                    spacing: KelmMetrics.spaceSmall

                    Rectangle {
                        objectName: "copyNotice"
                        Layout.fillWidth: true
                        Layout.leftMargin: KelmMetrics.spaceLarge
                        Layout.rightMargin: KelmMetrics.spaceLarge
                        visible: page.controller.copyNotice !== ""
                        implicitHeight: copyNoticeText.implicitHeight + 2 * KelmMetrics.spaceMedium
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.amberSoft
                        Label {
                            id: copyNoticeText
                            objectName: "copyNoticeText"
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceMedium
                            wrapMode: Text.Wrap
                            text: page.controller.copyNotice
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.bodyMedium
                        }
                    }

                    KelmCard {
                        objectName: "usageCard"
                        // The usage is Moodle's alone: a saved list does not tell it.
                        visible: page.controller.copyNotice === ""
                        Layout.fillWidth: true
                        contentPadding: KelmMetrics.spaceLarge
                        ColumnLayout {
                            width: parent.width
                            spacing: KelmMetrics.spaceSmall
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceMedium
                                KelmOutlineIcon {
                                    objectName: "usageIcon"
                                    // a cloud
                                    outline: "M19.35 10.04C18.67 6.59 15.64 4 12 4 9.11 4 6.6 5.64 5.35 8.04 2.34 8.36 0 10.91 0 14c0 3.31 2.69 6 6 6h13c2.76 0 5-2.24 5-5 0-2.64-2.05-4.78-4.65-4.96z"
                                    color: page.toneColor(page.controller.usageTone)
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: "Использование"
                                    color: KelmPalette.ink
                                    font.pixelSize: KelmMetrics.fontBodyLarge
                                    font.weight: 700
                                }
                                Label {
                                    objectName: "usageText"
                                    text: page.controller.usageText
                                    color: KelmPalette.ink
                                    font.pixelSize: KelmMetrics.fontBody
                                }
                            }
                            Rectangle {
                                objectName: "usageBar"
                                Layout.fillWidth: true
                                implicitHeight: 8
                                radius: 4
                                color: KelmPalette.surfaceLow
                                Rectangle {
                                    objectName: "usageFill"
                                    width: parent.width * page.controller.usageFraction
                                    height: parent.height
                                    radius: parent.radius
                                    color: page.toneColor(page.controller.usageTone)
                                }
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "Размер хранилища фиксирован администратором ЭОС. Файлы здесь приватны."
                                color: KelmPalette.muted
                                wrapMode: Text.WordWrap
                                font.pixelSize: KelmMetrics.fontLabel
                            }
                        }
                    }

                    Repeater {
                        model: page.controller.files
                        delegate: MoodleFileRow {
                            required property var modelData
                            readonly property var progress: page.controller.downloads[modelData.name]
                            objectName: "privateFileRow"
                            name: modelData.name
                            detail: modelData.detail
                            ringInIcon: true
                            fraction: progress !== undefined ? progress : -1
                            enabled: modelData.url !== ""
                            onClicked: if (!downloading && modelData.url !== "") fileSheet.show(modelData.name, modelData.url)
                        }
                    }

                    ColumnLayout {
                        objectName: "privateFilesEmpty"
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceHuge
                        visible: page.controller.files.length === 0
                        spacing: KelmMetrics.spaceSmall
                        CourseIcon {
                            Layout.alignment: Qt.AlignHCenter
                            name: "folder"
                            color: KelmPalette.muted
                        }
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: "В хранилище пусто"
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontBody
                        }
                    }
                }
            }

            KelmButton {
                id: uploadButton
                objectName: "uploadButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: KelmMetrics.spaceLarge
                implicitHeight: KelmMetrics.largeControlHeight
                text: page.controller.uploading ? "" : "Загрузить"
                busy: page.controller.uploading
                Accessible.name: "Загрузить"
                onClicked: if (!page.controller.uploading) page.controller.pickAndUploadFiles()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
