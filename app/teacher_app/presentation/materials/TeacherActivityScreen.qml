import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// An activity of the course materials that has no screen of its own: its description,
// then its pages and files, each opening in the material reader.
TeacherPresentation {
    id: page
    objectName: "teacherActivityScreen"

    required property TeacherActivityPage controller

    appearance: controller.materials ? controller.materials.appearance : null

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
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(1000, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: TeacherTheme.cardGap

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.materials ? page.controller.materials.banner : null
            }
            TeacherMaterialHtml {
                objectName: "activityDescription"
                Layout.fillWidth: true
                visible: page.controller.description !== ""
                html: page.controller.description
                linkHandler: link => { if (page.controller.materials) page.controller.materials.openLink(link) }
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceMedium
                visible: page.controller.contentsHeading
                text: "Содержание"
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                Accessible.role: Accessible.Heading
            }
            Repeater {
                model: page.controller.files
                delegate: TeacherNavigationRow {
                    required property var modelData
                    required property int index
                    objectName: "activityFile" + index
                    Layout.fillWidth: true
                    iconName: modelData.document ? "book" : "document"
                    title: modelData.title
                    onClicked: page.controller.openFile(index)
                }
            }
            TeacherNotice {
                objectName: "activityNote"
                Layout.fillWidth: true
                visible: page.controller.note !== ""
                icon: "info"
                text: page.controller.note
            }
        }
    }
}
