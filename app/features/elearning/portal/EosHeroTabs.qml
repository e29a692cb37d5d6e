import QtQuick
import Kelmor

// The segmented tabs in the portal's header. The owner keeps the selection: a tap calls
// select(index), also on the chosen tab, and the row moves only when `selected` does.
KelmHeroTabs {
    id: tabs
    objectName: "eosHeroTabs"

    property int selected: 0
    signal select(int index)

    followsClicks: false
    tabHeight: 38 // the portal's tabs, a little lower than the others
    currentIndex: selected
    onTabClicked: index => tabs.select(index)
}
