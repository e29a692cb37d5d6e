import QtQuick
import Kelmor

// A section heading: title large, 20 above and 16 below.
Text {
    topPadding: KelmMetrics.spaceXLarge
    bottomPadding: KelmMetrics.spaceLarge
    font: TeacherTheme.fonts.titleLarge
    color: TeacherTheme.ink
    wrapMode: Text.Wrap
}
