import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The Moodle portal ("ЭОС"): four tabs over one state — the courses with the chest, the
// deadlines, the messages and the grades — and the portal's own bar below them. A tab is
// built the first time it is chosen and kept from then on; the hidden ones do not draw.
Item {
    id: page
    objectName: "elearningDashboardScreen"

    required property ElearningDashboardController controller
    // The room the floating bar takes at the bottom of every tab.
    readonly property real barRoom: navBar.height + 2 * KelmMetrics.spaceMedium

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    function back() {
        if (page.StackView.view)
            page.StackView.view.backRequested()
    }

    Keys.onPressed: event => {
        if (event.key !== Qt.Key_F5)
            return
        event.accepted = true
        if (page.controller.tab === 0)
            page.controller.refresh()
        else if (page.controller.tab === 1)
            page.controller.deadlines().refresh()
        else if (page.controller.tab === 2)
            page.controller.messenger().refresh()
    }

    StackLayout {
        id: tabs
        objectName: "dashboardTabs"
        anchors.fill: parent
        currentIndex: page.controller.tab

        Loader {
            objectName: "coursesTabLoader"
            active: true
            sourceComponent: coursesTab
        }
        Loader {
            objectName: "deadlinesTabLoader"
            active: page.controller.openedTabs.indexOf(1) >= 0
            sourceComponent: EosDeadlinesView {
                controller: page.controller.deadlines()
                bottomInset: page.barRoom
                onBack: page.back()
            }
        }
        Loader {
            objectName: "messagesTabLoader"
            active: page.controller.openedTabs.indexOf(2) >= 0
            sourceComponent: MessengerDashboardScreen {
                controller: page.controller.messenger()
                bottomInset: page.barRoom
            }
        }
        Loader {
            objectName: "gradesTabLoader"
            active: page.controller.openedTabs.indexOf(3) >= 0
            sourceComponent: OverviewGradesScreen {
                controller: page.controller.grades()
                bottomInset: page.barRoom
                onBack: page.back()
            }
        }
    }

    EosNavBar {
        id: navBar
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmMetrics.spaceMedium
        width: Math.min(parent.width - 2 * KelmMetrics.spaceMedium, 560) // a bar that stays a bar on a wide window
        index: page.controller.tab
        deadlineCount: page.controller.deadlineCount
        unreadCount: page.controller.unreadCount
        onSelect: index => page.controller.selectTab(index)
    }

    Component {
        id: coursesTab

        // The list begins below the window's buttons (see KelmTopBand).
        Item {
            KelmTopBand {
                id: band
                objectName: "courseListBand"
                inset: KelmTheme.topInset(page.parent)
            }

            ListView {
                id: list
                objectName: "courseList"
                anchors.fill: parent
                anchors.topMargin: band.height
                clip: true
                focus: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                model: page.controller.courses
                spacing: KelmMetrics.spaceMedium
                boundsBehavior: Flickable.DragOverBounds
                // Pulled down past the top and let go: refresh.
                onDragEnded: if (verticalOvershoot < -KelmMetrics.largeControlHeight) page.controller.refresh()
                ScrollBar.vertical: ScrollBar {}
                Keys.onReturnPressed: page.controller.openCourse(currentIndex)
                Keys.onEnterPressed: page.controller.openCourse(currentIndex)
                Keys.onSpacePressed: page.controller.openCourse(currentIndex)
                footer: Item { width: list.width; height: page.barRoom + KelmMetrics.spaceHuge }

                // The header changes while a course is shown over the portal.
                KelmHoldTop { view: list }

                header: ColumnLayout {
                    width: list.width
                    spacing: KelmMetrics.spaceMedium

                    EosHero {
                        id: hero
                        Layout.fillWidth: true
                        caption: "Образовательный портал"
                        title: "Мои курсы"
                        backLabel: "Кабинет"
                        topPadding: KelmMetrics.spaceSmall
                        onBack: page.back()
                        actions: Component {
                            Row {
                                spacing: KelmMetrics.spaceSmall
                                HeroActionButton {
                                    objectName: "linksButton"
                                    text: "🔗 Связи"
                                    count: page.controller.unlinkedCount
                                    Accessible.name: count > 0 ? "Связи, не связано: " + count : "Связи"
                                    onClicked: page.controller.openLinks()
                                }
                                HeroActionButton {
                                    id: moreButton
                                    objectName: "moreButton"
                                    text: "⋮"
                                    Accessible.name: "Другие разделы"
                                    ToolTip.visible: hovered
                                    ToolTip.text: "Другие разделы"
                                    onClicked: moreMenu.open()
                                    KelmMenu {
                                        id: moreMenu
                                        objectName: "moreMenu"
                                        y: moreButton.height
                                        KelmMenuItem { objectName: "menuSaved"; text: "Сохранённые курсы"; onTriggered: page.controller.openSection("saved") }
                                        KelmMenuItem { objectName: "menuImport"; text: "Импортировать курс"; onTriggered: page.controller.openSection("import") }
                                        KelmMenuItem { objectName: "menuFiles"; text: "Личные файлы"; onTriggered: page.controller.openSection("files") }
                                    }
                                }
                            }
                        }

                        EosHeroTabs {
                            objectName: "courseHeroTabs"
                            width: parent.width
                            labels: page.controller.heroTabs
                            selected: page.controller.showChest ? 1 : 0
                            onSelect: index => page.controller.chooseHeroTab(index)
                        }
                    }

                    Loader {
                        objectName: "savedNoticeLoader"
                        Layout.fillWidth: true
                        active: page.controller.showingCached
                        visible: active
                        sourceComponent: SavedMoodleNotice {
                            savedAt: page.controller.cachedAt
                        }
                    }

                    ColumnLayout {
                        objectName: "loadingBox"
                        visible: page.controller.showSpinner
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceHuge
                        spacing: KelmMetrics.spaceMedium
                        KelmBusyIndicator {
                            Layout.alignment: Qt.AlignHCenter
                            running: parent.visible && list.visible
                        }
                        Label {
                            objectName: "loadingText"
                            Layout.alignment: Qt.AlignHCenter
                            text: page.controller.loadingText
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodyMedium
                        }
                    }

                    Rectangle {
                        objectName: "errorBox"
                        visible: page.controller.errorText !== ""
                        Layout.fillWidth: true
                        Layout.leftMargin: KelmMetrics.spaceLarge
                        Layout.rightMargin: KelmMetrics.spaceLarge
                        implicitHeight: errorColumn.implicitHeight + 2 * KelmMetrics.spaceLarge
                        radius: KelmMetrics.radiusLarge
                        color: KelmPalette.redSoft
                        ColumnLayout {
                            id: errorColumn
                            anchors.fill: parent
                            anchors.margins: KelmMetrics.spaceLarge
                            spacing: KelmMetrics.spaceMedium
                            Label {
                                objectName: "errorText"
                                Layout.fillWidth: true
                                text: page.controller.errorText
                                color: KelmPalette.red
                                wrapMode: Text.Wrap
                                font: KelmTheme.fonts.bodyMedium
                            }
                            KelmButton {
                                objectName: "retryButton"
                                text: page.controller.retryLabel
                                onClicked: page.controller.retry()
                            }
                        }
                    }

                    Label {
                        objectName: "emptyText"
                        visible: text !== ""
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceHuge
                        horizontalAlignment: Text.AlignHCenter
                        text: page.controller.emptyText
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyLarge
                    }
                    Item { implicitHeight: KelmMetrics.spaceTiny }
                }

                delegate: Item {
                    id: slot
                    required property int index
                    required property var model
                    width: list.width
                    implicitHeight: courseCard.implicitHeight
                    DashboardCourseCard {
                        id: courseCard
                        x: KelmMetrics.spaceLarge
                        width: slot.width - 2 * KelmMetrics.spaceLarge
                        courseId: slot.model.courseId
                        title: slot.model.title
                        letter: slot.model.letter
                        tone: slot.model.tone
                        teachers: slot.model.teachers
                        hasMenu: slot.model.hasMenu
                        menuText: slot.model.menuText
                        hasProgress: slot.model.hasProgress
                        progress: slot.model.progress
                        progressText: slot.model.progressText
                        progressDone: slot.model.progressDone
                        deadline: slot.model.deadline
                        status: slot.model.status
                        bridge: page.controller.bridge
                        current: slot.ListView.isCurrentItem && list.activeFocus
                        onClicked: page.controller.openCourse(slot.index)
                        onMove: page.controller.moveCourseAt(slot.index)
                    }
                }
            }
        }
    }
}
