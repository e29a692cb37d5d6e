/*
 * Builds the light and the dark colour set, each once on first use, as function-local statics
 * handed out by const reference. A set starts from its own colours and the isDark flag, then
 * passes through withFixedColours, which fills in the remaining members. Most of those are the
 * same in both sets, but the window button colours and the bar edge branch on isDark, so the flag
 * must be set before that call.
 */
#include "core/theme/kelm_colors.h"

namespace kelmor {

namespace {
// Reads 0xAARRGGBB and keeps the alpha byte, which QColor's own QRgb constructor ignores:
// 0xE6FFFFFF stays at 230 of 255, about 90% opaque.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

// The colours both sets share: white content on strong fills, shadows, and the few
// accents that read on light and dark pages alike; the window's own buttons and the
// bar's edge follow the set.
KelmColors withFixedColours(KelmColors colors)
{
    colors.onBlue = argb(0xFFFFFFFF);
    // fromRgbF takes channels and alpha from 0 to 1, so 0.12 is about 31 of 255.
    colors.heroTint = QColor::fromRgbF(1, 1, 1, 0.12);
    colors.heroChip = QColor::fromRgbF(1, 1, 1, 0.16);
    colors.redChip = argb(0xFFFFD9D4);
    colors.onRedChip = argb(0xFF9B1C10);
    colors.precipitation = argb(0xFF64B5F6);
    colors.alert = argb(0xFFE53935);
    colors.offlineWarning = argb(0xFFEF6C00);
    colors.shadowSoft = QColor::fromRgbF(0, 0, 0, 0.10);
    colors.shadow = QColor::fromRgbF(0, 0, 0, 0.12);
    colors.shadowStrong = QColor::fromRgbF(0, 0, 0, 0.22);
    // Roughly (15, 23, 51) in bytes, a very dark blue instead of black, at 3.5% opacity.
    colors.cardShadow = QColor::fromRgbF(0.06, 0.09, 0.2, 0.035);
    colors.scrim = QColor::fromRgbF(0, 0, 0, 0.72);
    if (colors.isDark) {
        // The page's own dark surface, its light text, a light tint under the pointer;
        // the bar lifts off cards of its own colour by a light edge.
        colors.windowControls = argb(0xE6172131);
        colors.windowIcon = argb(0xFFE6ECF5);
        colors.windowHover = argb(0x24FFFFFF);
        colors.navBarEdge = argb(0xFF4A5870);
    } else {
        colors.windowControls = argb(0xE6FFFFFF);
        colors.windowIcon = argb(0xFF1B1F2A);
        colors.windowHover = argb(0x14000000);
        // Zero alpha, so the light set's bar shows no outline.
        colors.navBarEdge = QColor(Qt::transparent);
    }
    return colors;
}
} // namespace

const KelmColors &KelmColors::light()
{
    // Designated initialisers must keep the declaration order of the struct. The members left out
    // here start as invalid colours until withFixedColours sets them.
    static const KelmColors colors = withFixedColours({
        .blue = argb(0xFF0B3D8C),
        .blueText = argb(0xFF0B3D8C),
        .blueSoft = argb(0xFFDCE4F0),
        .heroMuted = argb(0xFFC9D8F2),
        .ink = argb(0xFF0F1B2D),
        .muted = argb(0xFF4A5568),
        .background = argb(0xFFE9EEF5),
        .surface = argb(0xFFFFFFFF),
        .surfaceLow = argb(0xFFF7F9FC),
        .outline = argb(0xFFA9B4C6),
        .gold = argb(0xFFFFD25A),
        .onGold = argb(0xFF3A2A00),
        .green = argb(0xFF1F7A5C),
        .greenSoft = argb(0xFFE2F4EE),
        .amber = argb(0xFF7A5200),
        .amberSoft = argb(0xFFFFF3D6),
        .red = argb(0xFFB4442A),
        .redSoft = argb(0xFFFDE8E1),
        .navBar = argb(0xFF0F1B2D),
        .navInactive = argb(0xFFA9B4C6),
        .navHandle = argb(0xFF4A5568),
        .line = argb(0xFFC5CFDD),
        .blueBright = argb(0xFF3D74D6),
        .violet = argb(0xFF6B3FA0),
        .violetSoft = argb(0xFFF1E7FA),
        .isDark = false,
    });
    return colors;
}

const KelmColors &KelmColors::dark()
{
    // A member added to the struct needs a value in both initialisers or in withFixedColours,
    // otherwise it stays an invalid colour.
    static const KelmColors colors = withFixedColours({
        .blue = argb(0xFF1E4FA6),
        .blueText = argb(0xFF8DB4FF),
        .blueSoft = argb(0xFF24324A),
        .heroMuted = argb(0xFFB8CBEE),
        .ink = argb(0xFFE6ECF5),
        .muted = argb(0xFFA3AFC2),
        .background = argb(0xFF0D131D),
        .surface = argb(0xFF172131),
        .surfaceLow = argb(0xFF111A27),
        .outline = argb(0xFF5B6880),
        .gold = argb(0xFFFFD25A),
        .onGold = argb(0xFF3A2A00),
        .green = argb(0xFF6FD3AC),
        .greenSoft = argb(0xFF133328),
        .amber = argb(0xFFF2C66B),
        .amberSoft = argb(0xFF33280F),
        .red = argb(0xFFFF9B85),
        .redSoft = argb(0xFF3A1D17),
        .navBar = argb(0xFF26324A),
        .navInactive = argb(0xFFA9B4C6),
        .navHandle = argb(0xFF7D8AA1),
        .line = argb(0xFF3A4659),
        .blueBright = argb(0xFF8DB4FF),
        .violet = argb(0xFFC9A8F5),
        .violetSoft = argb(0xFF2A2140),
        .isDark = true,
    });
    return colors;
}

} // namespace kelmor
