import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Критерии": an assignment's rubric or marking guide, read-only, fresh or saved.
TeacherPresentation {
    id: page
    objectName: "teacherGradingDefinitionScreen"

    required property TeacherGradingDefinitionController controller
    property string title: "Критерии"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "definitionRefresh"
            iconName: "refresh"
            tip: "Обновить критерии"
            enabled: !page.controller.loading
            onClicked: page.controller.load()
        }
    }

    Flickable {
        id: flick
        objectName: "grading-definition-list"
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
            width: Math.min(850, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "definitionAssignment"
                Layout.fillWidth: true
                text: page.controller.assignmentName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Критерии доступны для чтения и сохраняются для офлайна. Выставление оценки по рубрике пока не реализовано."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            ProgressBar {
                objectName: "definitionBusy"
                Layout.fillWidth: true
                visible: page.controller.loading
                indeterminate: visible
            }
            TeacherNotice {
                objectName: "definitionError"
                Layout.fillWidth: true
                visible: page.controller.error !== ""
                icon: "error"
                text: page.controller.error
            }
            TeacherButton {
                objectName: "retry-grading-definition"
                visible: page.controller.error !== ""
                enabled: !page.controller.loading
                kind: "outlined"
                iconName: "refresh"
                text: "Повторить"
                onClicked: page.controller.load()
            }
            Text {
                objectName: "grading-definition-cached"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.cachedLine
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "definitionState"
                Layout.fillWidth: true
                visible: page.controller.loaded && !page.controller.ready
                text: page.controller.stateText
                font: TeacherTheme.fonts.bodyLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "definitionMethod"
                Layout.fillWidth: true
                visible: page.controller.ready
                text: page.controller.methodLabel
                font: TeacherTheme.fonts.labelLarge
                color: TeacherTheme.primary
            }
            Text {
                Layout.fillWidth: true
                visible: page.controller.ready && text !== ""
                text: page.controller.definitionName
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: page.controller.ready && text !== ""
                text: page.controller.definitionDescription
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "definitionNoCriteria"
                Layout.fillWidth: true
                visible: page.controller.ready && page.controller.criteria.length === 0
                text: "Критерии ещё не добавлены."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
            }
            Repeater {
                model: page.controller.criteria
                delegate: TeacherCard {
                    id: criterion
                    required property var modelData
                    objectName: "grading-criterion-" + modelData.id
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: criterion.modelData.title
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: criterion.modelData.max
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: criterion.modelData.forStudent
                        font: TeacherTheme.fonts.labelMedium
                        color: TeacherTheme.secondaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: criterion.modelData.description
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: criterion.modelData.markerDescription !== ""
                        text: "Для преподавателя"
                        font: TeacherTheme.fonts.labelMedium
                        color: TeacherTheme.secondaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: criterion.modelData.markerDescription
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: criterion.modelData.levels
                        delegate: ColumnLayout {
                            id: level
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceTiny
                            Rectangle {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 1
                                color: TeacherTheme.outlineLight
                            }
                            Text {
                                objectName: "grading-level-" + criterion.modelData.id + "-" + level.modelData.id
                                Layout.fillWidth: true
                                text: level.modelData.score
                                font: TeacherTheme.fonts.labelLarge
                                color: TeacherTheme.ink
                            }
                            Text {
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: level.modelData.description
                                font: TeacherTheme.fonts.bodyMedium
                                color: TeacherTheme.ink
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            Text {
                Layout.fillWidth: true
                visible: page.controller.ready && page.controller.comments.length > 0
                text: "Частые замечания"
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
            }
            Repeater {
                model: page.controller.ready ? page.controller.comments : []
                delegate: Text {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
