import QtQuick
import Kelmor

// The saved text of an activity: its images come from the saved files, and a tapped link
// opens the saved file it names (SavedActivityHtml decides). The links that name a saved
// file come again under the text, one button each, for the keyboard.
Column {
    id: view

    required property SavedActivityHtml content
    readonly property alias text: body.text
    property alias font: body.font
    signal linkActivated(string link)

    spacing: KelmMetrics.spaceSmall
    // The width reaches the text once it has its content; a view being built or taken
    // down may have none.
    onWidthChanged: if (view.content) view.content.boxWidth = Math.floor(view.width)
    Component.onCompleted: if (view.content) view.content.boxWidth = Math.floor(view.width)
    onLinkActivated: link => { if (view.content) view.content.openLink(link) }

    Text {
        id: body
        width: view.width
        textFormat: Text.RichText
        wrapMode: Text.Wrap
        text: KelmPalette.linkStyle + "<style>p { margin-bottom: " + KelmMetrics.spaceSmall + "px; }</style>"
              + (view.content ? view.content.text : "")
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBody
        font.family: KelmTheme.fontFamily
        onLinkActivated: link => view.linkActivated(link)

        HoverHandler { cursorShape: body.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
    }
    // Shown in lists whose rows take the arrows, so a button gives its focus back on leaving.
    KelmLinkButtons {
        width: view.width
        links: view.content ? view.content.links : []
        buttonName: "savedLink"
        releasesFocus: true
        onOpened: url => view.linkActivated(url)
    }
}
