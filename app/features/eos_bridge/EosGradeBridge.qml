import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The link between a grade card's subject and its course in the e-learning portal, drawn
// under the card: the course's score and name (opens the course), or a way to choose the
// course of an unlinked subject. Nothing for a card of another semester than the bridge's,
// nothing while the bridge has no value.
AbstractButton {
    id: strip
    objectName: "eosGradeBridge"

    property string subjectName
    property int semesterNumber
    property EosBridgeModel bridge: null

    readonly property var info: bridge && bridge.revision >= 0 ? bridge.gradeBridge(subjectName, semesterNumber) : ({})
    readonly property bool shown: info.text !== undefined
    readonly property color foreground: info.unlinked ? KelmPalette.red : KelmPalette.blueText

    visible: shown
    focusPolicy: shown ? Qt.StrongFocus : Qt.NoFocus
    implicitWidth: shown ? implicitContentWidth + leftPadding + rightPadding : 0
    implicitHeight: shown ? implicitContentHeight + topPadding + bottomPadding : 0
    leftPadding: KelmMetrics.spaceMedium
    rightPadding: KelmMetrics.spaceMedium
    topPadding: KelmMetrics.spaceSmall
    bottomPadding: KelmMetrics.spaceSmall
    Accessible.name: info.text || ""

    onClicked: {
        if (info.unlinked)
            bridge.openPicker(subjectName)
        else
            bridge.openCourse(info.courseId)
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceSmall
        Label {
            text: strip.info.unlinked ? "⛓" : "📖"
            color: strip.foreground
            font.pixelSize: KelmMetrics.fontBody
        }
        Label {
            objectName: "eosGradeBridgeText"
            Layout.fillWidth: true
            text: strip.info.text || ""
            color: strip.foreground
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: 700
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Label {
            text: "›"
            color: strip.foreground
            font.pixelSize: KelmMetrics.fontBodyLarge
        }
    }

    background: Rectangle {
        radius: KelmMetrics.radiusMedium
        color: strip.info.unlinked ? KelmPalette.redSoft : KelmPalette.background
        KelmFocusRing { shown: strip.visualFocus; radius: parent.radius + gap }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: strip.foreground
            opacity: strip.down ? 0.12 : strip.hovered ? 0.06 : 0
        }
    }
}
