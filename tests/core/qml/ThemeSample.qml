import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A sample student page that shows the theme's parts together, for looking at.
KelmThemeScope {
    id: page

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        KelmHero {
            objectName: "sampleHero"
            Layout.fillWidth: true
            label: "Вторник, 14 октября"
            title: "Расписание"
            busy: true
            action: Component {
                KelmToolButton { text: "⟳"; font.pixelSize: 22 }
            }
            Row {
                spacing: 8
                KelmHeroChip { text: "Чётная неделя" }
                KelmHeroChip { text: "3 пары"; backgroundColor: KelmPalette.gold; textColor: KelmPalette.onGold }
            }
            KelmHeroTabs {
                width: parent.width
                labels: ["День", "Неделя"]
            }
        }

        Item { Layout.preferredHeight: 14 }

        KelmCard {
            objectName: "sampleCard"
            Layout.fillWidth: true
            contentPadding: 16
            ColumnLayout {
                anchors.fill: parent
                spacing: 8
                Label {
                    text: "Математический анализ"
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                }
                Label {
                    text: "09:00–10:30 · ауд. 214 · лекция"
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyMedium
                }
                KelmDivider { Layout.fillWidth: true }
                RowLayout {
                    spacing: 8
                    KelmChip { text: "Подгруппа 1"; checked: true }
                    KelmChip { text: "Подгруппа 2" }
                }
                KelmSwitch { Layout.fillWidth: true; text: "Напоминать о парах"; checked: true }
                KelmSwitch { Layout.fillWidth: true; text: "Звук уведомлений" }
            }
        }

        KelmCard {
            Layout.fillWidth: true
            contentPadding: 16
            ColumnLayout {
                anchors.fill: parent
                spacing: 10
                KelmSegmentedButton {
                    Layout.fillWidth: true
                    options: ["День", "Неделя", "Месяц"]
                    currentIndex: 1
                }
                KelmTextField { Layout.fillWidth: true; label: "Поиск предмета" }
                KelmProgressBar { Layout.fillWidth: true; value: 0.6 }
                RowLayout {
                    spacing: 8
                    KelmButton { text: "Сохранить" }
                    KelmButton { text: "Отмена"; kind: "outlined" }
                    KelmButton { text: "Ещё"; kind: "text" }
                }
            }
        }

        Item { Layout.fillHeight: true }

        KelmSnackBar {
            Layout.fillWidth: true
            Layout.margins: 16
            text: "Данные обновлены"
        }
    }

    KelmFab {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 96
        text: "+"
    }
}
