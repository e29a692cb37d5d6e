import QtQuick
import QtQuick.Controls
import Kelmor

// The portal's shared views over one bridge, under the student theme: the header with its
// tabs, the saved-copy notice, the summary, the deadline tiles, grade pills and teacher
// chips. The tabs' selection is the host's: `selects` counts the taps.
KelmThemeScope {
    id: host

    required property EosBridgeModel bridge
    property int tab: 0
    property int selects: 0
    property int lastSelect: -1
    property int backs: 0

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight
        clip: true

        Column {
            id: column
            width: parent.width
            spacing: KelmMetrics.spaceMedium

            EosHero {
                width: parent.width
                title: "Мои курсы"
                caption: "Образовательный портал"
                backLabel: "Кабинет"
                onBack: host.backs++
                actions: Component {
                    KelmButton { objectName: "probeAction"; kind: "text"; text: "Связи" }
                }
                EosHeroTabs {
                    objectName: "probeTabs"
                    width: parent.width
                    labels: ["Курсы", "Сроки"]
                    selected: host.tab
                    onSelect: index => { host.selects++; host.lastSelect = index }
                }
            }
            SavedMoodleNotice {
                width: parent.width
                savedAt: new Date(2024, 2, 5, 9, 7)
            }
            EosPortalSummary {
                x: KelmMetrics.spaceLarge
                width: parent.width - 2 * KelmMetrics.spaceLarge
                bridge: host.bridge
            }
            Repeater {
                model: host.bridge.hasValue ? host.bridge.deadlineTiles() : []
                delegate: DeadlineTile {
                    required property var modelData
                    required property int index
                    objectName: "deadlineTile" + index
                    x: KelmMetrics.spaceLarge
                    width: column.width - 2 * KelmMetrics.spaceLarge
                    tile: modelData
                    bridge: host.bridge
                }
            }
            Row {
                x: KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceSmall
                GradePill { objectName: "pillGreen"; look: host.bridge.gradePill(7, 10) }
                GradePill { objectName: "pillAmber"; look: host.bridge.gradePill(3.5, 10) }
                GradePill { objectName: "pillNone"; look: host.bridge.gradePill(null, 10) }
            }
            CourseTeachers {
                x: KelmMetrics.spaceLarge
                width: parent.width - 2 * KelmMetrics.spaceLarge
                bridge: host.bridge
                teachers: [{ key: "teacherA", name: "Петрова Анна Сергеевна", userId: 0 },
                           { key: "teacherB", name: "  иванов Иван Иванович", userId: 0 }]
            }
        }
    }
}
