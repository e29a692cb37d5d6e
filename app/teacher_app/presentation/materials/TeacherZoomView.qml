import QtQuick
import QtQuick.Controls
import Kelmor

// A picture that fits the view at first and then pans and zooms: the wheel with Ctrl, a
// pinch, or "+", "-" and "0" from the keyboard; the arrows pan.
Flickable {
    id: view

    property url source
    property int decodeWidth: 0
    property string description
    property real zoom: 1

    readonly property real fitScale: image.implicitWidth > 0
        ? Math.min(1, width / image.implicitWidth, height / image.implicitHeight) : 1

    function zoomBy(factor) { zoom = Math.max(1, Math.min(8, zoom * factor)) }

    objectName: "materialZoom"
    clip: true
    activeFocusOnTab: true
    focus: true
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: Math.max(width, image.implicitWidth * fitScale * zoom)
    contentHeight: Math.max(height, image.implicitHeight * fitScale * zoom)
    ScrollBar.horizontal: ScrollBar {}
    ScrollBar.vertical: ScrollBar {}
    Accessible.role: Accessible.Graphic
    Accessible.name: description

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Plus || event.key === Qt.Key_Equal) {
            zoomBy(1.25)
        } else if (event.key === Qt.Key_Minus) {
            zoomBy(0.8)
        } else if (event.key === Qt.Key_0) {
            zoom = 1
        } else if (event.key === Qt.Key_Left) {
            contentX = Math.max(0, contentX - 60)
        } else if (event.key === Qt.Key_Right) {
            contentX = Math.min(contentWidth - width, contentX + 60)
        } else if (event.key === Qt.Key_Up) {
            contentY = Math.max(0, contentY - 60)
        } else if (event.key === Qt.Key_Down) {
            contentY = Math.min(contentHeight - height, contentY + 60)
        } else {
            return
        }
        event.accepted = true
    }

    Image {
        id: image
        anchors.centerIn: parent
        width: implicitWidth * view.fitScale * view.zoom
        height: implicitHeight * view.fitScale * view.zoom
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        sourceSize.width: view.decodeWidth
        source: view.source
        smooth: true
    }
    Text {
        objectName: "materialPictureFailure"
        anchors.centerIn: parent
        visible: image.status === Image.Error
        text: "Не удалось прочитать изображение."
        font: TeacherTheme.fonts.bodyLarge
        color: TeacherTheme.ink
    }
    PinchHandler {
        property real startZoom: 1
        target: null
        onActiveChanged: if (active) startZoom = view.zoom
        onActiveScaleChanged: view.zoom = Math.max(1, Math.min(8, startZoom * activeScale))
    }
    WheelHandler {
        acceptedModifiers: Qt.ControlModifier
        onWheel: event => view.zoomBy(event.angleDelta.y > 0 ? 1.25 : 0.8)
    }
    KelmFocusRing {
        gap: 0
        shown: view.activeFocus
        ringColor: TeacherTheme.focusRing
    }
}
