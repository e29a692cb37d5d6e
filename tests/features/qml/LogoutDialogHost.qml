import QtQuick
import QtQuick.Controls
import Kelmor

// The logout confirmation on its own; it keeps every answer it gives.
KelmThemeScope {
    id: host

    property var savedCourseCount: null
    property var decisions: []

    SavedCoursesLogoutDialog {
        id: dialog
        parent: Overlay.overlay
        savedCourseCount: host.savedCourseCount
        onDecided: decision => host.decisions = host.decisions.concat([decision])
    }
}
