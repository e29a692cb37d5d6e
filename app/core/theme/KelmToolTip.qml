import QtQuick
import QtQuick.Controls
import Kelmor

// A tool tip of the student theme: the stock dark bubble in the theme's font, which a
// popup would otherwise take from the window. (The tool tips attached to controls,
// `ToolTip.text`, share one bubble that KelmThemeScope gives the font.)
ToolTip {
    font.family: KelmTheme.fontFamily
}
