import QtQuick
import QtQuick.Pdf
import Kelmor

// A saved PDF document, opened at its first page, with the view's own scrolling and zoom and
// the page it shows of how many. From the keyboard: Page Up and Page Down turn the pages,
// "+", "-" and "0" zoom.
FocusScope {
    id: view

    property url source
    readonly property int pageCount: pdf.status === PdfDocument.Ready ? pdf.pageCount : 0
    readonly property int currentPage: pages.currentPage
    // "PdfDocument.Error" also names the document's enumeration of errors, which compiled
    // bindings read instead of the status; so the failure is every status but the others.
    readonly property bool failed: pdf.status !== PdfDocument.Null && pdf.status !== PdfDocument.Loading
                                   && pdf.status !== PdfDocument.Ready && pdf.status !== PdfDocument.Unloading

    objectName: "materialPdf"
    activeFocusOnTab: true
    focus: true

    function turnTo(page) {
        pages.goToPage(Math.max(0, Math.min(pageCount - 1, page)))
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_PageDown) {
            turnTo(pages.currentPage + 1)
        } else if (event.key === Qt.Key_PageUp) {
            turnTo(pages.currentPage - 1)
        } else if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
            pages.renderScale = Math.min(8, pages.renderScale * 1.25)
        } else if (event.key === Qt.Key_Minus) {
            pages.renderScale = Math.max(0.25, pages.renderScale * 0.8)
        } else if (event.key === Qt.Key_0) {
            pages.resetScale()
        } else {
            return
        }
        event.accepted = true
    }

    PdfDocument {
        id: pdf
        source: view.source
        onStatusChanged: () => {
            if (pdf.status === PdfDocument.Ready)
                pages.goToPage(0)
        }
    }

    PdfMultiPageView {
        id: pages
        anchors.top: parent.top
        anchors.bottom: footer.top
        width: parent.width
        clip: true
        document: pdf
        visible: !view.failed

        // The view's own column is as wide as the view plus its scroll bar and a margin,
        // which put every page a few pixels right of the middle: the column here is as
        // wide as the view, or as the widest page once zoomed past it.
        Component.onCompleted: {
            for (let i = 0; i < pages.children.length; ++i) {
                const table = pages.children[i]
                if (table.columnWidthProvider === undefined)
                    continue
                table.anchors.leftMargin = 0
                table.columnWidthProvider = function(column) {
                    if (pdf.status !== PdfDocument.Ready)
                        return 0
                    const turned = Math.round((360 + pages.pageRotation % 360) % 360) % 180 === 90
                    return Math.max(table.width, (turned ? pdf.maxPageHeight : pdf.maxPageWidth) * pages.renderScale)
                }
                table.forceLayout()
            }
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
