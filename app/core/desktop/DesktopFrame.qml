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
    readonly property int gripSize: 5
    readonly property int cornerSize: 12

    // Pressing it hands the window to the system to resize from `edges`.
    component Grip: MouseArea {
        property int edges
        enabled: frame.resizable
        acceptedButtons: Qt.LeftButton
        cursorShape: {
            const horizontal = edges & (Qt.LeftEdge | Qt.RightEdge)
            const vertical = edges & (Qt.TopEdge | Qt.BottomEdge)
            if (horizontal && vertical)
                return edges === (Qt.LeftEdge | Qt.TopEdge) || edges === (Qt.RightEdge | Qt.BottomEdge)
                        ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor
            return horizontal ? Qt.SizeHorCursor : Qt.SizeVerCursor
        }
        onPressed: frame.windowControls.startResizing(edges)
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
                WindowButton {
                    objectName: "maximizeButton"
                    label: "Развернуть"
                    icon: "maximize"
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
        edges: Qt.LeftEdge
        x: 0
        y: frame.cornerSize
        width: frame.gripSize
        height: frame.height - 2 * frame.cornerSize
    }
    Grip {
        objectName: "gripRight"
        edges: Qt.RightEdge
        x: frame.width - width
        y: frame.cornerSize
        width: frame.gripSize
        height: frame.height - 2 * frame.cornerSize
    }
    Grip {
        objectName: "gripTop"
        edges: Qt.TopEdge
        x: frame.cornerSize
        y: 0
        width: frame.width - 2 * frame.cornerSize
        height: frame.gripSize
    }
    Grip {
        objectName: "gripBottom"
        edges: Qt.BottomEdge
        x: frame.cornerSize
        y: frame.height - height
        width: frame.width - 2 * frame.cornerSize
        height: frame.gripSize
    }
    Grip {
        objectName: "gripTopLeft"
        edges: Qt.TopEdge | Qt.LeftEdge
        width: frame.cornerSize
        height: frame.cornerSize
    }
    Grip {
        objectName: "gripTopRight"
        edges: Qt.TopEdge | Qt.RightEdge
        x: frame.width - width
        width: frame.cornerSize
        height: frame.cornerSize
    }
    Grip {
        objectName: "gripBottomLeft"
        edges: Qt.BottomEdge | Qt.LeftEdge
        y: frame.height - height
        width: frame.cornerSize
        height: frame.cornerSize
    }
    Grip {
        objectName: "gripBottomRight"
        edges: Qt.BottomEdge | Qt.RightEdge
        x: frame.width - width
        y: frame.height - height
        width: frame.cornerSize
        height: frame.cornerSize
    }
}
