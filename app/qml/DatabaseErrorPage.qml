import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The root view's home page when the store did not open: the failure, and for a damaged
// store a Russian explanation and the one way out, a fresh store with the damaged file
// moved aside.
FocusScope {
    id: page
    objectName: "databaseErrorPage"

    property AppDatabase database: null
    readonly property bool damaged: page.database !== null && page.database.damaged

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 520)
        spacing: KelmMetrics.spaceLarge

        Label {
            objectName: "databaseError"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: KelmPalette.ink
            font.pixelSize: page.damaged ? 20 : 14
            font.weight: page.damaged ? Font.Bold : Font.Normal
            text: page.damaged ? "Ошибка базы данных" : "Ошибка базы данных: " + page.database.errorText
        }
        Label {
            objectName: "databaseDamagedText"
            visible: page.damaged
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: KelmPalette.ink
            text: "Файл с сохранёнными данными повреждён, и приложение не может его прочитать. "
                  + "Можно начать с новой базой: повреждённый файл будет перемещён в сторону, "
                  + "ничего не удаляется. После входа данные загрузятся с сервера заново."
        }
        Button {
            id: startAfreshButton
            objectName: "startAfreshButton"
            visible: page.damaged
            focus: page.damaged
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: KelmMetrics.spaceSmall
            implicitHeight: 48
            leftPadding: KelmMetrics.spaceHuge
            rightPadding: KelmMetrics.spaceHuge
            topInset: 0
            bottomInset: 0
            text: "Начать с новой базой"
            onClicked: page.database.startAfresh()
            Keys.onReturnPressed: page.database.startAfresh()
            Keys.onEnterPressed: page.database.startAfresh()

            background: Rectangle {
                radius: 16
                color: KelmPalette.blue
                KelmFocusRing {
                    shown: startAfreshButton.visualFocus
                    radius: parent.radius + 4
                }
                Rectangle {
                    anchors.fill: parent
                    radius: parent.radius
                    color: "white"
                    opacity: startAfreshButton.down ? 0.12 : startAfreshButton.hovered ? 0.08 : 0
                }
            }
            contentItem: Label {
                text: startAfreshButton.text
                color: "white"
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
        Label {
            objectName: "databaseAsideNote"
            visible: page.damaged
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontLabel
            text: "Повреждённый файл: " + page.database.damagedFile
                  + "\nБудет сохранён рядом как: " + page.database.asideFile
        }
    }
}
