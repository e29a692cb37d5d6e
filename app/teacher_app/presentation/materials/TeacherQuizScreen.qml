import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A quiz's settings, read only: description, grades, time limit, attempts and the opening
// and closing times; a retry when Moodle gave none.
TeacherPresentation {
    id: page
    objectName: "teacherQuizScreen"

    required property TeacherQuizController controller

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.controller.title
        onBack: page.StackView.view.backRequested()
    }

    Flickable {
        id: flick
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(20, (flick.width - width) / 2)
            y: 20
            width: Math.min(TeacherTheme.contentMaxWidth, flick.width - 40)
            spacing: TeacherTheme.cardGap

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            KelmBusyIndicator {
                objectName: "quizProgress"
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.state === TeacherQuizController.Loading
                running: visible
            }

            // The details.
            Text {
                objectName: "quizName"
                Layout.fillWidth: true
                visible: page.controller.state === TeacherQuizController.Found
                text: page.controller.name
                font: TeacherTheme.fonts.headlineMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherMaterialHtml {
                Layout.fillWidth: true
                visible: page.controller.state === TeacherQuizController.Found && page.controller.intro !== ""
                html: page.controller.intro
            }
            TeacherCard {
                objectName: "quizSettings"
                Layout.fillWidth: true
                visible: page.controller.state === TeacherQuizController.Found
                Repeater {
                    model: page.controller.rows
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceMedium
                        Text {
                            Layout.fillWidth: true
                            text: modelData.label
                            font: TeacherTheme.fonts.bodyLarge
                            color: TeacherTheme.secondaryText
                            wrapMode: Text.Wrap
                        }
                        Text {
                            text: modelData.value
                            horizontalAlignment: Text.AlignRight
                            font: TeacherTheme.fonts.titleMedium
                            color: TeacherTheme.ink
                        }
                    }
                }
            }
            TeacherCard {
                Layout.fillWidth: true
                visible: page.controller.state === TeacherQuizController.Found
                Text {
                    Layout.fillWidth: true
                    text: "Загружены настройки теста. Вопросы и сводка попыток студентов появятся после подключения соответствующих преподавательских функций Moodle."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
            }

            // The missing view.
            ColumnLayout {
                objectName: "quizMissing"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceXLarge
                visible: page.controller.state === TeacherQuizController.Missing
                spacing: KelmMetrics.spaceLarge
                TeacherIcon {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    name: "checklist"
                    color: TeacherTheme.secondaryText
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Сведения о тесте не загружены"
                    font: TeacherTheme.fonts.titleLarge
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Moodle не вернул настройки этой активности. Обновите курс при доступной связи. Внешний браузер для этого экрана не используется."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                TeacherButton {
                    objectName: "quizRetry"
                    Layout.alignment: Qt.AlignHCenter
                    kind: "filled"
                    iconName: "refresh"
                    text: "Повторить загрузку"
                    onClicked: page.controller.lookup()
                }
            }
        }
    }
}
