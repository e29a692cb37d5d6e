import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// Shown instead of a screen whose session has ended (StudentSessionRoute): a plain bar
// with the way back, and one line in the middle.
Item {
    id: page
    objectName: "expiredRoutePage"

    property string title: ""

    // Back from the screen this page stands in for, wherever it sits inside it.
    function leave() {
        for (let item = page; item; item = item.parent) {
            if (item.StackView.view) {
                item.StackView.view.backRequested()
                return
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    RowLayout {
        id: bar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: (page.parent ? KelmTheme.topInset(page) : 0) + KelmMetrics.spaceSmall
        anchors.leftMargin: KelmMetrics.spaceSmall
        anchors.rightMargin: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceTiny

        KelmButton {
            objectName: "expiredBackButton"
            text: "Назад"
            kind: "text"
            onClicked: page.leave()
        }
        Label {
            Layout.fillWidth: true
            text: page.title
            color: KelmPalette.ink
            font: KelmTheme.fonts.titleLarge
            elide: Text.ElideRight
        }
    }

    Label {
        objectName: "expiredRouteText"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        color: KelmPalette.ink
        font: KelmTheme.fonts.bodyLarge
        text: "Сеанс завершён. Откройте профиль заново."
    }
}
