import QtQuick
import QtQuick.Controls
import Kelmor

// The agenda panel alone in a scrolling teacher page, as the Today section holds it,
// under the student theme's scope of a look.
KelmThemeScope {
    id: host

    required property TeacherAgendaPanelState agenda
    required property TeacherAppearance appearance

    TeacherPresentation {
        anchors.fill: parent
        appearance: host.appearance

        Flickable {
            id: flick
            anchors.fill: parent
            contentHeight: panel.implicitHeight + 2 * KelmMetrics.spaceXLarge
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            TeacherAgendaPanel {
                id: panel
                x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
                y: KelmMetrics.spaceXLarge
                width: Math.min(TeacherTheme.contentMaxWidth, flick.width - 2 * KelmMetrics.spaceXLarge)
                agenda: host.agenda
            }
        }
    }
}
