import QtQuick
import Kelmor

// The saved text of an activity: its images come from the saved files, and a tapped link
// opens the saved file it names (SavedActivityHtml decides).
Text {
    id: view

    required property SavedActivityHtml content

    textFormat: Text.RichText
    wrapMode: Text.Wrap
    text: KelmPalette.linkStyle + "<style>p { margin-bottom: " + KelmMetrics.spaceSmall + "px; }</style>"
          + (view.content ? view.content.text : "")
    color: KelmPalette.ink
    font.pixelSize: KelmMetrics.fontBody
    font.family: KelmTheme.fontFamily
    // The width reaches the text once it has its content; a view being built or taken
    // down may have none.
    onWidthChanged: if (view.content) view.content.boxWidth = Math.floor(view.width)
    Component.onCompleted: if (view.content) view.content.boxWidth = Math.floor(view.width)
    onLinkActivated: link => { if (view.content) view.content.openLink(link) }

    HoverHandler { cursorShape: view.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
}
