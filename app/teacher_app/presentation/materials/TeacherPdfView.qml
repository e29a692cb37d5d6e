import QtQuick
import QtQuick.Controls
import Kelmor

// A saved PDF document, opened at its first page, its pages one under the other, with the
// page it shows of how many. The pages scroll up and down, and sideways once zoomed wider
// than the view. From the keyboard: Page Up and Page Down turn the pages, the arrows scroll,
// "+", "-" and "0" zoom; the wheel zooms with Ctrl held. Only the pages in view and the next
// few are drawn, on the document's own thread.
FocusScope {
    id: view

    property url source
    property real zoom: 1
    readonly property int pageCount: pdf.status === TeacherPdfPages.Ready ? pdf.pageCount : 0
    // The page at the top of the view, or the one last turned to.
    property int currentPage: 0
    readonly property bool failed: pdf.status === TeacherPdfPages.Error
    // While the view moves by itself, the page it moves to stays the current one.
    property bool turning: false

    objectName: "materialPdf"
    activeFocusOnTab: true
    focus: true

    function turnTo(page) {
        if (pageCount === 0)
            return
        currentPage = Math.max(0, Math.min(pageCount - 1, page))
        turning = true
        pages.forceLayout()
        pages.positionViewAtIndex(currentPage, ListView.Beginning)
        turning = false
    }

    // Zooms about the view: the current page keeps its place at the top and the middle of
    // what shows stays in the middle.
    function zoomTo(value) {
        const next = Math.max(0.25, Math.min(8, value))
        if (next === zoom || pageCount === 0) {
            zoom = next
            return
        }
        const before = pages.itemAtIndex(currentPage)
        const within = before ? (pages.contentY - before.y) / before.height : 0
        const middle = (pages.contentX + pages.width / 2) / pages.contentWidth
        zoom = next
        turning = true
        // The pages take their new heights at once, not at the next frame.
        pages.forceLayout()
        pages.positionViewAtIndex(currentPage, ListView.Beginning)
        const after = pages.itemAtIndex(currentPage)
        if (after && within > 0)
            pages.contentY = Math.min(after.y + within * after.height,
                                      pages.originY + pages.contentHeight + pages.bottomMargin - pages.height)
        pages.contentX = Math.max(0, Math.min(pages.contentWidth - pages.width, middle * pages.contentWidth - pages.width / 2))
        turning = false
    }

    function scrollBy(dx, dy) {
        pages.contentX = Math.max(0, Math.min(pages.contentWidth - pages.width, pages.contentX + dx))
        pages.contentY = Math.max(pages.originY - pages.topMargin,
                                  Math.min(pages.originY + pages.contentHeight + pages.bottomMargin - pages.height,
                                           pages.contentY + dy))
    }

    Keys.onPressed: event => {
        // One step of the arrows, as in the picture view.
        const step = 60
        if (event.key === Qt.Key_PageDown) {
            turnTo(currentPage + 1)
        } else if (event.key === Qt.Key_PageUp) {
            turnTo(currentPage - 1)
        } else if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
            zoomTo(zoom * 1.25)
        } else if (event.key === Qt.Key_Minus) {
            zoomTo(zoom * 0.8)
        } else if (event.key === Qt.Key_0) {
            zoomTo(1)
        } else if (event.key === Qt.Key_Down) {
            scrollBy(0, step)
        } else if (event.key === Qt.Key_Up) {
            scrollBy(0, -step)
        } else if (event.key === Qt.Key_Right) {
            scrollBy(step, 0)
        } else if (event.key === Qt.Key_Left) {
            scrollBy(-step, 0)
        } else {
            return
        }
        event.accepted = true
    }

    TeacherPdfPages {
        id: pdf
        source: view.source
        onStatusChanged: {
            view.zoom = 1
            view.turnTo(0)
        }
    }

    ListView {
        id: pages
        objectName: "materialPdfList"

        // The page whose part lies under the view's top edge, past the gap above it.
        function pageAtTop() {
            const x = contentX + width / 2
            for (const y of [contentY + topMargin + spacing, contentY + height / 2]) {
                const page = indexAt(x, y)
                if (page >= 0)
                    return page
            }
            return view.currentPage
        }

        anchors.top: parent.top
        anchors.bottom: footer.top
        width: parent.width
        clip: true
        visible: !view.failed
        model: view.pageCount
        spacing: KelmMetrics.spaceSmall
        topMargin: KelmMetrics.spaceSmall
        bottomMargin: KelmMetrics.spaceSmall
        // As wide as the view, or as the widest page once zoomed past it.
        contentWidth: Math.max(width, pdf.maxPageWidth * view.zoom)
        flickableDirection: Flickable.AutoFlickIfNeeded
        boundsBehavior: Flickable.StopAtBounds
        // The pages a view above and below are made and drawn too, so scrolling finds them ready.
        cacheBuffer: Math.max(0, height)
        ScrollBar.vertical: ScrollBar {}
        ScrollBar.horizontal: ScrollBar {}

        onContentYChanged: {
            if (!view.turning)
                view.currentPage = pageAtTop()
        }

        delegate: Item {
            id: slot
            required property int index
            readonly property size points: pdf.pagePointSize(index)

            width: pages.contentWidth
            height: points.height * view.zoom

            Rectangle {
                // A page's own paper, whatever the theme: its pictures are drawn on white.
                anchors.fill: page
                anchors.margins: -border.width
                color: "white"
                border.width: 1
                border.color: TeacherTheme.outlineLight
            }
            TeacherPdfPage {
                id: page
                objectName: "materialPdfPage"
                x: Math.round((slot.width - width) / 2)
                width: slot.points.width * view.zoom
                height: slot.height
                document: pdf
                page: slot.index
                viewport: Qt.rect(pages.contentX - x, pages.contentY - slot.y, pages.width, pages.height)
            }
        }

        PinchHandler {
            property real startZoom: 1
            target: null
            onActiveChanged: if (active) startZoom = view.zoom
            onActiveScaleChanged: view.zoomTo(startZoom * activeScale)
        }
        WheelHandler {
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => view.zoomTo(view.zoom * (event.angleDelta.y > 0 ? 1.25 : 0.8))
        }
    }

    Text {
        objectName: "materialPdfFailure"
        anchors.centerIn: pages
        width: Math.min(parent.width - 2 * KelmMetrics.spaceXLarge, TeacherTheme.contentMaxWidth)
        visible: view.failed
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        text: "Не удалось открыть PDF-файл."
        font: TeacherTheme.fonts.bodyLarge
        color: TeacherTheme.ink
    }

    Rectangle {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: pageText.implicitHeight + 2 * KelmMetrics.spaceSmall
        color: TeacherTheme.surface
        Text {
            id: pageText
            objectName: "materialPdfPages"
            anchors.centerIn: parent
            text: view.pageCount > 0 ? "Страница %1 из %2".arg(view.currentPage + 1).arg(view.pageCount) : ""
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.secondaryText
        }
    }

    KelmFocusRing {
        gap: 0
        shown: view.activeFocus
        ringColor: TeacherTheme.focusRing
    }
}
