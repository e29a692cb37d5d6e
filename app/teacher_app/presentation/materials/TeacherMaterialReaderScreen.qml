import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One course file from its saved copy: a PDF, a picture that pans and zooms, a Moodle page
// or book chapter, or plain text. Links and pictures of a page come only from the same
// activity's files.
TeacherPresentation {
    id: page
    objectName: "materialReaderScreen"

    required property TeacherMaterialReaderController controller

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.controller.title
        onBack: page.StackView.view.backRequested()
    }

    ColumnLayout {
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        spacing: 0

        TeacherOfflineBanner {
            Layout.fillWidth: true
            Layout.margins: KelmMetrics.spaceMedium
            controller: page.controller.banner
        }

        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: page.controller.loadState === TeacherMaterialReaderController.Loading ? spinner
                           : page.controller.loadState === TeacherMaterialReaderController.Failed ? failure
                           : page.controller.view === "pdf" ? pdfView
                           : page.controller.view === "picture" ? pictureView
                           : page.controller.view === "html" || page.controller.view === "text" ? textView
                           : otherView
        }
    }

    Component {
        id: spinner
        Item {
            KelmBusyIndicator { anchors.centerIn: parent; running: true }
        }
    }

    component Message: Text {
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceXLarge : 0, TeacherTheme.contentMaxWidth)
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: TeacherTheme.fonts.bodyLarge
        color: TeacherTheme.ink
    }

    Component {
        id: failure
        Item {
            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: KelmMetrics.spaceLarge
                Message {
                    objectName: "materialFailure"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Материал ещё не сохранён или сейчас недоступен. Для первой загрузки нужна связь с Moodle."
                }
                TeacherButton {
                    objectName: "materialRetry"
                    anchors.horizontalCenter: parent.horizontalCenter
                    kind: "filled"
                    iconName: "refresh"
                    text: "Повторить загрузку"
                    onClicked: page.controller.retry()
                }
            }
        }
    }

    Component {
        id: otherView
        Item {
            Message {
                objectName: "materialNoView"
                anchors.centerIn: parent
                text: "Файл сохранён для офлайна. Встроенный просмотр этого формата пока не реализован. Сейчас поддерживаются PDF, изображения и текстовые файлы."
            }
        }
    }

    Component {
        id: pdfView
        Loader {
            source: "TeacherPdfView.qml"
            onLoaded: item.source = Qt.binding(() => page.controller.source)
        }
    }

    Component {
        id: pictureView
        Item {
            Loader {
                anchors.fill: parent
                sourceComponent: page.controller.textState === TeacherMaterialReaderController.Loading ? spinner
                               : page.controller.pictureReadable ? zoomView : pictureFailure
            }
        }
    }

    Component {
        id: pictureFailure
        Item {
            Message {
                objectName: "materialPictureFailure"
                anchors.centerIn: parent
                text: "Не удалось прочитать изображение."
            }
        }
    }

    Component {
        id: zoomView
        TeacherZoomView {
            source: page.controller.source
            decodeWidth: page.controller.pictureDecodeWidth
            description: page.controller.title
        }
    }

    Component {
        id: textView
        Item {
            Loader {
                anchors.fill: parent
                sourceComponent: page.controller.textState === TeacherMaterialReaderController.Loading ? spinner
                               : page.controller.textState === TeacherMaterialReaderController.Failed ? textFailure
                               : page.controller.view === "html" ? htmlBody : plainBody
            }
        }
    }

    Component {
        id: textFailure
        Item {
            Message {
                objectName: "materialTextFailure"
                anchors.centerIn: parent
                text: "Не удалось прочитать текст материала."
            }
        }
    }

    Component {
        id: htmlBody
        Flickable {
            id: flick
            contentHeight: htmlView.height + 40
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            TeacherMaterialHtml {
                id: htmlView
                objectName: "materialPage"
                x: 20
                y: 20
                width: flick.width - 40
                html: page.controller.text
                linkHandler: link => page.controller.openLink(link)
                pictureDelegate: pagePicture
            }
        }
    }

    Component {
        id: plainBody
        ScrollView {
            id: scroll
            clip: true
            TextArea {
                objectName: "materialPlainText"
                width: scroll.availableWidth
                padding: KelmMetrics.spaceXLarge
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                textFormat: TextEdit.PlainText
                text: page.controller.text
                font.family: TeacherTheme.fontFamily
                font.pixelSize: TeacherTheme.materialTextSize
                color: TeacherTheme.ink
                background: null
            }
        }
    }

    // A picture of a page, from the saved copy of an image file of the same activity.
    Component {
        id: pagePicture
        Item {
            id: pictureItem
            property string src
            property string alt
            readonly property TeacherReaderPicture picture: src !== "" || alt !== "" ? page.controller.picture(src) : null
            readonly property int state: picture ? picture.state : TeacherReaderPicture.Outside
            readonly property bool showsImage: state === TeacherReaderPicture.Ready && image.status !== Image.Error
            implicitHeight: showsImage ? image.height : caption.implicitHeight
            height: implicitHeight

            Image {
                id: image
                visible: pictureItem.showsImage
                width: Math.min(pictureItem.width, sourceSize.width > 0 ? implicitWidth : pictureItem.width)
                height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                sourceSize.width: pictureItem.picture ? pictureItem.picture.decodeWidth : 0
                source: pictureItem.state === TeacherReaderPicture.Ready ? pictureItem.picture.source : ""
                Accessible.role: Accessible.Graphic
                Accessible.name: pictureItem.alt
            }
            Text {
                id: caption
                objectName: "materialPagePictureText"
                visible: !pictureItem.showsImage
                width: pictureItem.width
                wrapMode: Text.Wrap
                font.family: TeacherTheme.fontFamily
                font.pixelSize: TeacherTheme.materialTextSize
                font.italic: true
                color: TeacherTheme.secondaryText
                text: {
                    switch (pictureItem.state) {
                    case TeacherReaderPicture.Loading: return "Загружаем иллюстрацию…"
                    case TeacherReaderPicture.Failed: return pictureItem.alt + " · пока не сохранено"
                    case TeacherReaderPicture.Outside: return pictureItem.alt + " · изображение не входит в материалы курса"
                    default: return pictureItem.alt + " · не удалось прочитать"
                    }
                }
            }
        }
    }
}
