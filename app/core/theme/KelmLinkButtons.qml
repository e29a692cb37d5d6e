import QtQuick
import Kelmor

// The links of a rich text again, one text button each under it, for the keyboard: Tab
// reaches each and Enter opens it as a click on the link in the text does. `links` are
// [{text, url}] in the text's order (`html::richTextLinks`); `opened` gives the address.
// The buttons are named `buttonName` and their index.
//
// In a list whose cards hold buttons of their own, `releasesFocus` makes a button give up
// its `focus` when it loses the keyboard, so that arrows coming back land on the card.
Flow {
    id: flow

    property var links: []
    property string buttonName: "link"
    property bool releasesFocus: false
    signal opened(string url)

    visible: links.length > 0
    spacing: KelmMetrics.spaceSmall

    Repeater {
        model: flow.links.length
        delegate: KelmButton {
            required property int index
            objectName: flow.buttonName + index
            width: Math.min(implicitWidth, flow.width)
            kind: "text"
            // link
            iconOutline: "M3.9 12c0-1.71 1.39-3.1 3.1-3.1h4V7H7c-2.76 0-5 2.24-5 5s2.24 5 5 5h4v-1.9H7c-1.71 0-3.1-1.39-3.1-3.1zM8 13h8v-2H8v2zm9-6h-4v1.9h4c1.71 0 3.1 1.39 3.1 3.1s-1.39 3.1-3.1 3.1h-4V17h4c2.76 0 5-2.24 5-5s-2.24-5-5-5z"
            text: flow.links[index].text
            Accessible.name: "Ссылка: " + flow.links[index].text
            onClicked: flow.opened(flow.links[index].url)
            onActiveFocusChanged: if (!activeFocus && flow.releasesFocus) focus = false
        }
    }
}
