import QtQuick
import QtQuick.Pdf

// A saved PDF document, opened at its first page, with the view's own scrolling and zoom.
PdfMultiPageView {
    id: view
    property url source
    objectName: "materialPdf"
    document: PdfDocument { source: view.source }
    Component.onCompleted: goToPage(0)
}
