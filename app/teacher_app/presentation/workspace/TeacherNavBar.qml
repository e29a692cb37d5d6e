import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The workspace's section bar: four items in a row, or, when the text is too large for
// them, one button that opens the section chooser (arrows, Enter, Escape). `chosen` is
// told the index tapped, the current one included.
Rectangle {
    id: bar

    property int current: 0
    readonly property bool compact: TeacherTheme.compactNavBar
    readonly property bool chooserOpened: chooser.opened
    readonly property var sections: [
        { "label": "Сегодня", "icon": "home" },
        { "label": "Расписание", "icon": "calendar" },
        { "label": "Курсы", "icon": "book" },
        { "label": "Настройки", "icon": "sliders" }
    ]

    signal chosen(int index)

    implicitHeight: (compact ? menuButton.implicitHeight : TeacherTheme.navItemHeight) + 1
    color: TeacherTheme.surface

    function openChooser() {
        chooser.open()
    }

    function choose(index) {
        if (bar.visible)
            bar.chosen(index)
    }

    Rectangle {
        width: parent.width
        height: 1
        color: TeacherTheme.outlineLight
    }

    ItemDelegate {
        id: menuButton
        objectName: "teacher-nav-menu"
        visible: bar.compact
        y: 1
        width: parent.width
        focusPolicy: Qt.StrongFocus
        padding: KelmMetrics.spaceMedium
        leftPadding: KelmMetrics.spaceXLarge
        rightPadding: KelmMetrics.spaceXLarge
        Accessible.role: Accessible.Button
        Accessible.name: "Выбрать раздел. Сейчас " + bar.sections[bar.current].label
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onClicked: bar.openChooser()
        background: Rectangle {
            color: menuButton.down || menuButton.hovered ? TeacherTheme.background : TeacherTheme.surface
            KelmFocusRing {
                anchors.margins: KelmMetrics.spaceTiny
                shown: menuButton.visualFocus
                ringColor: TeacherTheme.focusRing
            }
        }
        contentItem: RowLayout {
            spacing: KelmMetrics.spaceMedium
            TeacherIcon { name: "menu" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    text: "Разделы"
                    font: TeacherTheme.fonts.labelSmall
                    color: TeacherTheme.secondaryText
                }
                Text {
                    objectName: "teacherNavCurrent"
                    Layout.fillWidth: true
                    text: bar.sections[bar.current].label
                    font: TeacherTheme.fonts.titleMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
            }
            TeacherIcon { name: "expand" }
        }
    }

    RowLayout {
        visible: !bar.compact
        y: 1
        width: parent.width
        height: TeacherTheme.navItemHeight
        spacing: 0
        Repeater {
            model: bar.sections
            delegate: ItemDelegate {
                id: item
                required property var modelData
                required property int index
                readonly property bool selected: index === bar.current
                objectName: "teacherNav" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                // A quarter of a narrow window leaves little room: the label takes the width.
                leftPadding: KelmMetrics.spaceTiny
                rightPadding: KelmMetrics.spaceTiny
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.selected: selected
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: bar.choose(index)
                background: Rectangle {
                    color: item.hovered && !item.selected ? TeacherTheme.background : TeacherTheme.surface
                    KelmFocusRing {
                        anchors.margins: KelmMetrics.spaceTiny
                        shown: item.visualFocus
                        ringColor: TeacherTheme.focusRing
                    }
                }
                contentItem: ColumnLayout {
                    spacing: KelmMetrics.spaceTiny
                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: KelmMetrics.iconSize + 2 * KelmMetrics.spaceXLarge
                        implicitHeight: KelmMetrics.iconSize + KelmMetrics.spaceSmall
                        radius: height / 2
                        color: item.selected ? TeacherTheme.primaryContainer : "transparent"
                        TeacherIcon {
                            anchors.centerIn: parent
                            name: item.modelData.icon
                            color: item.selected ? TeacherTheme.primary : TeacherTheme.secondaryText
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: item.modelData.label
                        font.family: TeacherTheme.fontFamily
                        font.pixelSize: TeacherTheme.fonts.labelSmall.pixelSize
                        font.weight: item.selected ? Font.Bold : Font.Medium
                        color: item.selected ? TeacherTheme.primary : TeacherTheme.secondaryText
                        elide: Text.ElideRight
                    }
                }
            }
        }
    }

    TeacherSheet {
        id: chooser
        objectName: "teacherNavChooser"
        parent: Overlay.overlay
        onOpened: {
            sectionList.currentIndex = bar.current
            sectionList.forceActiveFocus()
        }

        contentItem: ListView {
            id: sectionList
            objectName: "teacherNavList"
            implicitHeight: contentHeight
            clip: true
            interactive: contentHeight > height
            model: bar.sections
            keyNavigationEnabled: true
            Keys.onReturnPressed: sectionList.pick(currentIndex)
            Keys.onEnterPressed: sectionList.pick(currentIndex)

            function pick(index) {
                chooser.close()
                bar.choose(index)
            }

            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                readonly property bool selected: index === bar.current
                objectName: "teacherNavRow" + index
                width: ListView.view.width
                height: TeacherTheme.buttonHeight + KelmMetrics.spaceSmall
                focusPolicy: Qt.NoFocus
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Accessible.selected: selected
                onClicked: sectionList.pick(index)
                background: Rectangle {
                    radius: TeacherTheme.fieldRadius
                    color: row.selected ? TeacherTheme.primaryContainer
                                        : (row.hovered ? TeacherTheme.background : "transparent")
                    KelmFocusRing {
                        shown: row.ListView.isCurrentItem && sectionList.activeFocus
                        gap: 0
                        radius: TeacherTheme.fieldRadius
                        ringColor: TeacherTheme.focusRing
                    }
                }
                contentItem: RowLayout {
                    spacing: KelmMetrics.spaceLarge
                    TeacherIcon {
                        name: row.modelData.icon
                        color: row.selected ? TeacherTheme.primary : TeacherTheme.secondaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: row.modelData.label
                        font: TeacherTheme.fonts.titleMedium
                        color: row.selected ? TeacherTheme.primary : TeacherTheme.ink
                    }
                }
            }
        }
    }
}
