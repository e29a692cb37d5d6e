import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The grades kept with a saved course: who they belong to, when they were read, one row
// per grade item.
Item {
    id: page
    objectName: "savedCourseLearningStateScreen"

    required property SavedCourseLearningStateController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    ListView {
        id: list
        objectName: "savedGradeList"
        anchors.fill: parent
        anchors.bottomMargin: KelmTheme.barInset(page)
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        model: page.controller.hasManifest ? page.controller.grades : []
        ScrollBar.vertical: ScrollBar {}
        footer: Item { width: list.width; height: KelmMetrics.spaceHuge }

        header: ColumnLayout {
            width: list.width
            spacing: KelmMetrics.spaceSmall
            EosHero {
                Layout.fillWidth: true
                title: page.controller.title
                caption: "Сохранённый курс"
                backLabel: "Назад"
                topPadding: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                onBack: if (page.StackView.view) page.StackView.view.backRequested()
            }
            Label {
                objectName: "learningStateMessage"
                Layout.fillWidth: true
                Layout.margins: KelmMetrics.spaceLarge
                visible: !page.controller.hasManifest
                text: "Снимок оценок не сохранён."
                horizontalAlignment: Text.AlignHCenter
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
            Label {
                objectName: "learningStateIntro"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                visible: page.controller.hasManifest
                text: page.controller.intro
                wrapMode: Text.Wrap
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
            }
            Label {
                objectName: "learningStateDate"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                visible: page.controller.hasManifest && text !== ""
                text: page.controller.dateLine
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }
            Label {
                objectName: "learningStateEmpty"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceLarge
                Layout.rightMargin: KelmMetrics.spaceLarge
                visible: page.controller.hasManifest && page.controller.grades.length === 0
                text: "Оценки в снимке отсутствуют."
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyMedium
            }
        }

        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index
            width: ListView.view.width
            focusPolicy: Qt.NoFocus
            leftPadding: KelmMetrics.spaceLarge
            rightPadding: KelmMetrics.spaceLarge
            background: Rectangle {
                color: "transparent"
                KelmFocusRing { shown: list.activeFocus && list.currentIndex === row.index; gap: -2 }
            }
            contentItem: ColumnLayout {
                spacing: KelmMetrics.spaceHairline
                Label {
                    Layout.fillWidth: true
                    text: row.modelData.title
                    wrapMode: Text.Wrap
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleSmall
                }
                Label {
                    Layout.fillWidth: true
                    text: row.modelData.subtitle
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodySmall
                }
            }
        }
    }
}
