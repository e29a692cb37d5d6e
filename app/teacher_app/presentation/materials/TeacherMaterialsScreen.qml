import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Материалы курса": the course's sections as its students see them, with a search over
// names and descriptions; each activity opens in its own place.
TeacherPresentation {
    id: page
    objectName: "teacherMaterialsScreen"

    required property TeacherMaterialsController controller

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Материалы курса"
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "materialsRefresh"
            iconName: "refresh"
            tip: "Обновить материалы"
            onClicked: page.controller.refresh()
        }
    }

    ListView {
        id: list
        objectName: "materialsList"
        readonly property real columnWidth: Math.min(1000, width - 2 * KelmMetrics.spaceXLarge)
        readonly property real columnX: Math.max(KelmMetrics.spaceXLarge, (width - columnWidth) / 2)

        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: KelmMetrics.spaceLarge
        ScrollBar.vertical: ScrollBar {}
        model: page.controller.sections.state === TeacherPendingList.Ready ? page.controller.shownSections : []

        // The header grows as its parts arrive (the banner).
        KelmHoldTop { view: list }

        header: ColumnLayout {
            x: list.columnX
            width: list.columnWidth
            spacing: KelmMetrics.spaceMedium

            Item { Layout.preferredHeight: KelmMetrics.spaceSmall }
            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "materialsCourseName"
                Layout.fillWidth: true
                text: page.controller.courseName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherSearchField {
                objectName: "materialsSearch"
                Layout.fillWidth: true
                placeholderText: "Поиск в курсе"
                onTextEdited: page.controller.setSearch(text)
            }
            ProgressBar {
                objectName: "materialsOpening"
                Layout.fillWidth: true
                visible: page.controller.opening
                indeterminate: true
            }
            AsyncList {
                Layout.fillWidth: true
                result: page.controller.sections
                shownItems: page.controller.shownSections
                emptyText: "Разделы курса пока не найдены."
                filteredText: "Ничего не найдено. Попробуйте другое название."
            }
            Item { Layout.preferredHeight: KelmMetrics.spaceTiny }
        }

        footer: Item { height: KelmMetrics.spaceXLarge }

        delegate: ColumnLayout {
            id: section
            required property var modelData
            required property int index
            objectName: "materialsSection" + index
            x: list.columnX
            width: list.columnWidth
            spacing: TeacherTheme.cardGap

            Text {
                Layout.fillWidth: true
                text: section.modelData.name
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            TeacherMaterialHtml {
                Layout.fillWidth: true
                visible: section.modelData.summary !== ""
                html: section.modelData.summary
                linkHandler: link => page.controller.openLink(link)
            }
            Text {
                Layout.fillWidth: true
                visible: section.modelData.empty
                text: "В этом разделе пока нет материалов."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Repeater {
                model: section.modelData.modules
                delegate: Loader {
                    required property var modelData
                    Layout.fillWidth: true
                    sourceComponent: modelData.label ? labelCard : activityRow
                }
            }
        }
    }

    Component {
        id: labelCard
        TeacherCard {
            id: labelRoot
            readonly property var module: parent ? parent.modelData : ({})
            objectName: "materialsLabel"
            TeacherMaterialHtml {
                Layout.fillWidth: true
                html: labelRoot.module.description || ""
                linkHandler: link => page.controller.openLink(link)
            }
        }
    }

    Component {
        id: activityRow
        TeacherNavigationRow {
            readonly property var module: parent ? parent.modelData : ({})
            objectName: "materialsActivity"
            iconName: module.subtitle && module.subtitle.startsWith("Тест") ? "checklist" : "book"
            title: module.name || ""
            subtitle: module.subtitle || ""
            enabled: !page.controller.opening
            onClicked: page.controller.openActivity(module.section, module.module)
        }
    }
}
