import QtQuick
import Kelmor

// The page of a section whose screen is not built yet: its title and a note.
Item {
    id: page
    objectName: "sectionPlaceholder"

    property string sectionId
    property string title
    // Kept clear of the window's title strip at the top and of the bottom bar.
    property real topInset: 34
    // Read again once the page is placed in the shell.
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Text {
        objectName: "sectionTitle"
        x: 24
        y: page.topInset + 16
        width: page.width - 48
        text: page.title
        elide: Text.ElideRight
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontHeadline
        font.weight: 700
        color: KelmPalette.ink
    }

    Text {
        objectName: "sectionNote"
        x: 24
        width: page.width - 48
        y: page.topInset + (page.height - page.topInset - page.bottomInset - height) / 2
        text: "Этот раздел появится в следующих версиях."
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontBodyLarge
        color: KelmPalette.muted
    }
}
