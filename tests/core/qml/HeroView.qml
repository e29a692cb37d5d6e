import QtQuick
import QtQuick.Controls
import Kelmor

// A header card with every part, and one with rows only, inside a theme scope.
KelmThemeScope {
    id: page
    property alias hero: hero
    property alias bare: bare
    property alias tabs: tabs

    Column {
        width: parent.width
        spacing: 40

        KelmHero {
            id: hero
            objectName: "hero"
            width: parent.width
            label: "Расписание"
            title: "Неделя 12"
            busy: true
            action: Component {
                KelmToolButton { objectName: "heroActionButton"; text: "⟳" }
            }
            Row {
                objectName: "chipRow"
                spacing: 8
                KelmHeroChip { objectName: "chipDefault"; text: "Чётная неделя" }
                KelmHeroChip {
                    objectName: "chipGold"
                    text: "3 пары"
                    backgroundColor: KelmPalette.gold
                    textColor: KelmPalette.onGold
                }
            }
            KelmHeroTabs {
                id: tabs
                objectName: "heroTabs"
                width: parent.width
                labels: ["День", "Неделя"]
            }
        }

        KelmWobble {
            objectName: "wobble"
            Rectangle { width: 60; height: 60; color: KelmPalette.blue }
        }

        KelmHero {
            id: bare
            objectName: "bareHero"
            width: parent.width
            Rectangle { objectName: "bareFirst"; width: 40; height: 20; color: "white" }
        }
    }
}
