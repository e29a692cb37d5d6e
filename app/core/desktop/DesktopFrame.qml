import QtQuick
import Kelmor

// The window's own frame: every page below, kept 34 px clear of the top, and over them
// the title strip with its drag area and the minimise, maximise and close buttons, and
// the grips along the edges and at the corners by which the window is resized.
Item {
    id: frame
    objectName: "desktopFrame"

    // The window operations; none in a view test.
    property WindowControls windowControls: null
    default property alias content: pages.data
    readonly property int stripHeight: 34
    // A maximised or full-screen window keeps its size.
    readonly property bool resizable: windowControls !== null && Window.visibility !== Window.Maximized
                                      && Window.visibility !== Window.FullScreen
    readonly property bool maximized: Window.visibility === Window.Maximized
    readonly property int gripSize: 5
    readonly property int cornerSize: 12

    // Pressing it hands the window to the system to resize from the edges it lies on:
    // `horizontal` -1 left, 1 right; `vertical` -1 top, 1 bottom; 0 neither. Its bindings
    // name no Qt enumeration combined at run time (the first such expression costs
    // milliseconds, and the first frame waits for every binding here); the edges are
    // worked out when it is pressed.
    component Grip: MouseArea {
        property int horizontal: 0
        property int vertical: 0
        enabled: frame.resizable
        acceptedButtons: Qt.LeftButton
        onPressed: frame.windowControls.startResizing(frame.edgesOf(horizontal, vertical))
    }

    function edgesOf(horizontal, vertical) {
        let edges = 0
        if (horizontal < 0)
            edges |= Qt.LeftEdge
        if (horizontal > 0)
            edges |= Qt.RightEdge
        if (vertical < 0)
            edges |= Qt.TopEdge
        if (vertical > 0)
            edges |= Qt.BottomEdge
        return edges
    }

    Item {
        id: pages
        objectName: "framePages"
        anchors.fill: parent
        // Read by KelmTheme.topInset() from any page below.
        property real kelmTopInset: frame.stripHeight
    }

    Item {
        id: strip
        objectName: "titleStrip"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: frame.stripHeight

        MouseArea {
            id: dragArea
            objectName: "titleDragArea"
            anchors.left: parent.left
            anchors.right: buttons.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            acceptedButtons: Qt.LeftButton

            property point pressedAt
            property bool dragging: false

            onPressed: mouse => {
                pressedAt = Qt.point(mouse.x, mouse.y)
                dragging = false
            }
            // The system takes over the move once the pointer really travels, so a
            // double click stays a double click.
            onPositionChanged: mouse => {
                if (!pressed || dragging || !frame.windowControls)
                    return
                if (Math.abs(mouse.x - pressedAt.x) + Math.abs(mouse.y - pressedAt.y) >= 4) {
                    dragging = true
                    frame.windowControls.startDragging()
                }
            }
            onDoubleClicked: {
                if (frame.windowControls)
                    frame.windowControls.toggleMaximized()
            }
        }

        Rectangle {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: KelmMetrics.spaceXSmall
            anchors.verticalCenter: parent.verticalCenter
            width: row.width + 4
            height: row.height + 4
            radius: KelmMetrics.radiusSmall
            // A light box in every theme, so the dark icons always read.
            color: KelmPalette.windowControls

            Row {
                id: row
                anchors.centerIn: parent
                spacing: 0

                WindowButton {
                    objectName: "minimizeButton"
                    label: "Свернуть"
                    icon: "minimize"
                    onActivated: if (frame.windowControls) frame.windowControls.minimize()
                }
                // Shows what it does: restores a maximised window, maximises any other.
                WindowButton {
                    objectName: "maximizeButton"
                    label: frame.maximized ? "Восстановить" : "Развернуть"
                    icon: frame.maximized ? "restore" : "maximize"
                    onActivated: if (frame.windowControls) frame.windowControls.toggleMaximized()
                }
                WindowButton {
                    objectName: "closeButton"
                    label: "Закрыть"
                    icon: "close"
                    closeButton: true
                    onActivated: if (frame.windowControls) frame.windowControls.requestClose()
                }
            }
        }
    }

    // --- Resizing ---------------------------------------------------------------------

    Grip {
        objectName: "gripLeft"
        horizontal: -1
        cursorShape: Qt.SizeHorCursor
        x: 0
        y: frame.cornerSize
        width: frame.gripSize
        height: frame.height - 2 * frame.cornerSize
    }
    Grip {
        objectName: "gripRight"
        horizontal: 1
        cursorShape: Qt.SizeHorCursor
        x: frame.width - width
        y: frame.cornerSize
        width: frame.gripSize
        height: frame.height - 2 * frame.cornerSize
    }
    Grip {
        objectName: "gripTop"
        vertical: -1
        cursorShape: Qt.SizeVerCursor
        x: frame.cornerSize
        y: 0
        width: frame.width - 2 * frame.cornerSize
        height: frame.gripSize
    }
    Grip {
        objectName: "gripBottom"
        vertical: 1
        cursorShape: Qt.SizeVerCursor
        x: frame.cornerSize
        y: frame.height - height
        width: frame.width - 2 * frame.cornerSize
        height: frame.gripSize
    }
    Grip {
        objectName: "gripTopLeft"
        horizontal: -1
        vertical: -1
        cursorShape: Qt.SizeFDiagCursor
        width: frame.cornerSize
        height: frame.cornerSize
    }
    Grip {
        objectName: "gripTopRight"
        horizontal: 1
        vertical: -1
        cursorShape: Qt.SizeBDiagCursor
        x: frame.width - width
        width: frame.cornerSize
        height: frame.cornerSize
    }
    Grip {
        objectName: "gripBottomLeft"
        horizontal: -1
        vertical: 1
        cursorShape: Qt.SizeBDiagCursor
        y: frame.height - height
        width: frame.cornerSize
        height: frame.cornerSize
    }
    Grip {
        objectName: "gripBottomRight"
        horizontal: 1
        vertical: 1
        cursorShape: Qt.SizeFDiagCursor
        x: frame.width - width
        y: frame.height - height
        width: frame.cornerSize
        height: frame.cornerSize
    }
}
