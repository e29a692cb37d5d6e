import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The teacher's home: the app bar, the section rail (wide) or bar (narrow) and one
// scrolling list per section, each keeping its own position. Pulling at the top, F5 and
// "Обновить" refresh; the page has no back control and Escape does not leave it.
TeacherPresentation {
    id: page
    objectName: "teacherWorkspace"

    required property TeacherWorkspaceController controller
    readonly property bool canPop: false
    readonly property bool wide: width >= 1000 && 17 * TeacherTheme.textScale < 26
    readonly property var sections: [
        { "label": "Сегодня", "icon": "home" },
        { "label": "Расписание", "icon": "calendar" },
        { "label": "Курсы", "icon": "book" },
        { "label": "Настройки", "icon": "sliders" }
    ]

    appearance: controller.appearance

    function choose(index) {
        page.controller.section = index
    }

    Shortcut {
        sequence: "F5"
        enabled: page.visible
        onActivated: page.controller.refresh()
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        canGoBack: false

        TeacherButton {
            objectName: "workspaceTextSize"
            kind: "text"
            iconName: "textSize"
            text: "Текст"
            onClicked: textSheet.open()
        }
        TeacherButton {
            objectName: "workspaceRefresh"
            visible: page.wide
            kind: "text"
            iconName: "sync"
            text: "Обновить"
            enabled: !page.controller.refreshing
            onClicked: page.controller.refresh()
        }
    }
    TeacherBrand {
        anchors.left: appBar.left
        anchors.leftMargin: KelmMetrics.spaceXLarge
        anchors.verticalCenter: appBar.verticalCenter
    }

    Rectangle {
        id: rail
        objectName: "workspaceRail"
        visible: page.wide
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: page.wide ? 244 : 0
        color: TeacherTheme.surface

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: TeacherTheme.outlineLight
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceSmall
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceMedium
                text: "Кабинет"
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceMedium
                Layout.bottomMargin: KelmMetrics.spaceLarge
                text: "преподавателя"
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
            }
            Repeater {
                model: page.sections
                delegate: ItemDelegate {
                    id: railItem
                    required property var modelData
                    required property int index
                    readonly property bool selected: index === page.controller.section
                    objectName: "workspaceRail" + index
                    Layout.fillWidth: true
                    focusPolicy: Qt.StrongFocus
                    padding: KelmMetrics.spaceMedium
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.label
                    Accessible.selected: selected
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    Keys.onDownPressed: nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                    Keys.onUpPressed: nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                    onClicked: page.choose(index)
                    background: Rectangle {
                        radius: TeacherTheme.fieldRadius
                        color: railItem.selected ? TeacherTheme.primaryContainer
                                                 : (railItem.hovered ? TeacherTheme.background : "transparent")
                        KelmFocusRing {
                            shown: railItem.visualFocus
                            radius: TeacherTheme.fieldRadius
                            ringColor: TeacherTheme.focusRing
                        }
                    }
                    contentItem: RowLayout {
                        spacing: KelmMetrics.spaceMedium
                        TeacherIcon {
                            name: railItem.modelData.icon
                            color: railItem.selected ? TeacherTheme.primary : TeacherTheme.secondaryText
                        }
                        Text {
                            Layout.fillWidth: true
                            text: railItem.modelData.label
                            font.family: TeacherTheme.fontFamily
                            font.pixelSize: TeacherTheme.fonts.titleMedium.pixelSize
                            font.weight: railItem.selected ? Font.Bold : Font.Medium
                            color: railItem.selected ? TeacherTheme.primary : TeacherTheme.ink
                            elide: Text.ElideRight
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    Item {
        id: content
        anchors.top: appBar.bottom
        anchors.bottom: navBar.visible ? navBar.top : parent.bottom
        anchors.left: rail.right
        anchors.right: parent.right

        Repeater {
            model: 4
            delegate: Flickable {
                id: flick
                required property int index
                objectName: "teacher-tab-" + index
                readonly property bool current: index === page.controller.section
                readonly property real margin: page.wide ? 32 : 20
                visible: current
                anchors.fill: parent
                contentHeight: Math.max(height + 1, column.implicitHeight + 2 * margin)
                clip: true
                boundsBehavior: Flickable.DragOverBounds
                ScrollBar.vertical: ScrollBar {}
                onDragEnded: {
                    if (contentY < -KelmMetrics.spaceHuge * 2)
                        page.controller.refresh()
                }

                ColumnLayout {
                    id: column
                    x: Math.max(flick.margin, (flick.width - width) / 2)
                    y: flick.margin
                    width: Math.min(1300, flick.width - 2 * flick.margin)
                    spacing: TeacherTheme.cardGap

                    KelmBusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        visible: page.controller.refreshing
                        running: visible && flick.visible
                    }
                    DemoBanner {
                        Layout.fillWidth: true
                        visible: page.controller.demo
                    }
                    TeacherCard {
                        objectName: "moodleCard" + flick.index
                        Layout.fillWidth: true
                        visible: page.controller.moodleCardShown
                        Text {
                            Layout.fillWidth: true
                            text: "Электронные курсы"
                            font: TeacherTheme.fonts.titleLarge
                            color: TeacherTheme.ink
                            wrapMode: Text.Wrap
                        }
                        Text {
                            Layout.fillWidth: true
                            text: page.controller.moodleCardText
                            font: TeacherTheme.fonts.bodyMedium
                            color: TeacherTheme.ink
                            wrapMode: Text.Wrap
                        }
                        TeacherButton {
                            objectName: "moodleConnect" + flick.index
                            visible: page.controller.canConnectMoodle
                            iconName: "login"
                            text: "Подключить электронные курсы"
                            onClicked: page.controller.connectMoodle()
                        }
                    }
                    Loader {
                        Layout.fillWidth: true
                        sourceComponent: [todaySection, scheduleSection, coursesSection, settingsSection][flick.index]
                    }
                }
            }
        }
    }

    Component {
        id: todaySection
        TeacherTodaySection {
            controller: page.controller
            shown: page.controller.section === 0
            onCoursesChosen: page.choose(2)
            onAttendanceChosen: courseChooser.open()
        }
    }
    Component {
        id: scheduleSection
        TeacherScheduleSection { controller: page.controller }
    }
    Component {
        id: coursesSection
        TeacherCoursesSection { controller: page.controller }
    }
    Component {
        id: settingsSection
        TeacherSettingsSection { controller: page.controller }
    }

    TeacherNavBar {
        id: navBar
        objectName: "workspaceNavBar"
        visible: !page.wide
        anchors.bottom: parent.bottom
        width: parent.width
        current: page.controller.section
        onChosen: index => page.choose(index)
    }

    TeacherTextSheet {
        id: textSheet
        appearance: page.controller.appearance
        snackBars: page.controller.snackBars
    }

    TeacherCourseChooser {
        id: courseChooser
        controller: page.controller
    }
}
