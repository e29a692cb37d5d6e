import QtQuick

// Keeps a list at its top while the parts of its header grow after it is shown (a card
// that loads, a panel that appears). A ListView keeps its first item where it is when
// the header above it grows, so without this a page would open scrolled past the
// header's top. Once the reader has moved away from the top, the list stays where the
// reader left it.
Item {
    id: hold

    required property Flickable view
    // How far below its top the list was when it last moved.
    property real offset: 0

    visible: false

    Connections {
        target: hold.view
        function onContentYChanged() {
            hold.offset = hold.view.contentY - hold.view.originY + hold.view.topMargin
        }
        function onOriginYChanged() {
            if (Math.abs(hold.offset) < 0.5)
                hold.view.contentY = hold.view.originY - hold.view.topMargin
        }
    }
}
