import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Код для группы": one session's number and check-in code in large type for the room, the
// countdown on the server's clock and how many students have checked in.
TeacherPresentation {
    id: page
    objectName: "teacherProjectionScreen"

    required property TeacherProjectionController controller
    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Код для группы"
        onBack: page.StackView.view.backRequested()

        TeacherIconButton {
            objectName: "refreshAction"
            iconName: "refresh"
            tip: "Обновить"
            enabled: !page.controller.busy
            onClicked: page.controller.refresh()
        }
    }

    Flickable {
        id: flick
        objectName: "projectionList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(TeacherTheme.contentMaxWidth, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceLarge

            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "sessionTitle"
                Layout.fillWidth: true
                text: page.controller.title
                font: TeacherTheme.fonts.headlineLarge
                color: TeacherTheme.ink
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "groupLine"
                Layout.fillWidth: true
                text: page.controller.group
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.secondaryText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            ColumnLayout {
                objectName: "codeBlock"
                Layout.fillWidth: true
                visible: page.controller.codeVisible
                spacing: KelmMetrics.spaceMedium

                Text {
                    objectName: "sessionNumber"
                    Layout.fillWidth: true
                    text: page.controller.number
                    font: TeacherTheme.fonts.headlineSmall
                    color: TeacherTheme.ink
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Flow {
                    id: chips
                    objectName: "codePieces"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: column.width
                    // As wide as the pieces need, so that the rows stay centred.
                    Layout.preferredWidth: Math.min(column.width, piecesWidth)
                    readonly property real piecesWidth: {
                        let sum = 0
                        for (let i = 0; i < pieces.count; ++i)
                            sum += pieces.itemAt(i) ? pieces.itemAt(i).implicitWidth + spacing : 0
                        return Math.max(0, sum - spacing)
                    }
                    spacing: KelmMetrics.spaceMedium
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Код " + page.controller.chips.join(" ")
                    Repeater {
                        id: pieces
                        model: page.controller.chips
                        delegate: TextEdit {
                            required property string modelData
                            required property int index
                            objectName: "codePiece" + index
                            readOnly: true
                            selectByMouse: true
                            selectByKeyboard: true
                            activeFocusOnPress: true
                            text: modelData
                            font.family: "monospace"
                            font.bold: true
                            font.pixelSize: TeacherTheme.fonts.displayMedium.pixelSize
                            font.letterSpacing: 2
                            color: TeacherTheme.navy
                            selectionColor: TeacherTheme.primary
                            selectedTextColor: TeacherTheme.surface
                        }
                    }
                }
                Text {
                    objectName: "countdown"
                    Layout.fillWidth: true
                    text: "Осталось " + page.controller.countdown
                    font: TeacherTheme.fonts.headlineMedium
                    color: TeacherTheme.ink
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    objectName: "projectionHint"
                    Layout.fillWidth: true
                    text: "Откройте «Посещаемость» в приложении студента. Введите номер занятия и код с этого экрана. Проектор не нужен."
                    font: TeacherTheme.fonts.bodyLarge
                    color: TeacherTheme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
            }
            ColumnLayout {
                objectName: "offBlock"
                Layout.fillWidth: true
                visible: !page.controller.codeVisible
                spacing: KelmMetrics.spaceMedium
                TeacherIcon {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 64
                    Layout.preferredHeight: 64
                    name: "timelapse"
                    color: TeacherTheme.secondaryText
                }
                Text {
                    objectName: "offText"
                    Layout.fillWidth: true
                    text: page.controller.offText
                    font: TeacherTheme.fonts.headlineSmall
                    color: TeacherTheme.ink
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
            Text {
                objectName: "confirmedLine"
                Layout.fillWidth: true
                text: page.controller.confirmedLine
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }
    }
}
