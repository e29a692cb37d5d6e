/*
 * Turns a brightness and a terminal flag into a complete theme: a colour set, the component roles
 * mapped from it, a font family that is installed where possible, and the text styles. make() does
 * this without any object state; a KelmTheme instance keeps one such result and rebuilds it when
 * the palette switches or the terminal flag changes. Its QML singleton takes the palette from the
 * same engine, so both follow one active set. The inset lookups are separate from this and read
 * properties declared on the items above a screen.
 */
#include "core/theme/kelm_theme.h"

#include "core/theme/kelm_palette.h"

#include <QFontDatabase>
#include <QQmlEngine>
#include <QQuickItem>

namespace kelmor {

namespace {

const QColor kWhite(0xFF, 0xFF, 0xFF);
// The value is in AARRGGBB order, so the leading FF makes the colour opaque.
const QColor kOnPrimaryDark = QColor::fromRgba(0xFF0B1F44);

// The family of the theme and what stands in for it where it is not installed.
const QStringList kSansFamilies{QStringLiteral("Onest"), QStringLiteral("Inter")};
const QStringList kMonoFamilies{QStringLiteral("PT Mono"), QStringLiteral("DejaVu Sans Mono")};

// Maps the colour set onto the component roles. Several roles share one field, and the choices
// that depend on brightness are the content colours on strong fills and the inverse surface.
KelmColorScheme schemeOf(const KelmColors &c)
{
    const bool dark = c.isDark;
    KelmColorScheme s;
    s.primary = c.blueText;
    s.onPrimary = dark ? kOnPrimaryDark : kWhite;
    s.secondary = c.gold;
    s.onSecondary = c.onGold;
    s.error = c.red;
    // The dark set puts its background colour on the error fill instead of white; onTertiary below
    // follows the same rule.
    s.onError = dark ? c.background : kWhite;
    s.surface = c.surface;
    s.onSurface = c.ink;
    s.primaryContainer = c.blueSoft;
    s.onPrimaryContainer = c.blueText;
    s.secondaryContainer = c.blueSoft;
    s.onSecondaryContainer = c.blueText;
    s.tertiary = c.green;
    s.onTertiary = dark ? c.background : kWhite;
    s.tertiaryContainer = c.greenSoft;
    s.onTertiaryContainer = c.green;
    s.errorContainer = c.redSoft;
    s.onErrorContainer = c.red;
    s.surfaceContainerLowest = c.surface;
    s.surfaceContainer = c.surface;
    s.surfaceContainerLow = c.surfaceLow;
    s.surfaceContainerHigh = c.background;
    s.surfaceContainerHighest = c.background;
    s.onSurfaceVariant = c.muted;
    s.outline = c.outline;
    s.outlineVariant = c.blueSoft;
    // The inverse surface is meant to stand out from the page, so the dark set takes its text
    // colour and the light set its navigation bar colour.
    s.inverseSurface = dark ? c.ink : c.navBar;
    s.onInverseSurface = dark ? c.background : kWhite;
    s.inversePrimary = c.heroMuted;
    return s;
}

// The material text styles (size, line height, weight, letter spacing) with the
// theme's heavier headings, all in the main text colour.
std::map<QString, KelmTextStyle> textStylesOf(const KelmColors &c)
{
    struct Row {
        const char *role;
        qreal size;
        qreal lineHeight; // in pixels
        int weight;
        qreal letterSpacing;
    };
    static const Row rows[] = {
        {"displayLarge", 57, 64, 400, -0.25}, {"displayMedium", 45, 52, 400, 0},
        {"displaySmall", 36, 44, 400, 0},     {"headlineLarge", 32, 40, 800, -0.5},
        {"headlineMedium", 28, 36, 800, -0.4}, {"headlineSmall", 24, 32, 800, 0},
        {"titleLarge", 22, 28, 700, 0},       {"titleMedium", 16, 24, 600, 0.15},
        {"titleSmall", 14, 20, 700, 0.1},     {"bodyLarge", 16, 24, 400, 0.5},
        {"bodyMedium", 14, 20, 400, 0.25},    {"bodySmall", 12, 16, 400, 0.4},
        {"labelLarge", 14, 20, 500, 0.1},     {"labelMedium", 12, 16, 500, 0.5},
        {"labelSmall", 11, 16, 500, 0.5},
    };
    std::map<QString, KelmTextStyle> styles;
    // Line height is stored as a multiple of the size: bodyMedium has 20 / 14, about 1.43, and
    // bodyLarge 24 / 16 = 1.5.
    for (const Row &row : rows)
        styles[QString::fromLatin1(row.role)] =
            KelmTextStyle{row.size, row.weight, row.letterSpacing, row.lineHeight / row.size, c.ink};
    return styles;
}

} // namespace

// QFont has no line height, so a text that needs it must read lineHeight from the style itself.
QFont KelmThemeData::font(const QString &role) const
{
    auto it = text.find(role);
    if (it == text.end())
        it = text.find(QStringLiteral("bodyMedium"));
    QFont font(fontFamily);
    // Only a theme without any styles gets here, such as a default-constructed one; the font then
    // carries just the family.
    if (it == text.end())
        return font;
    font.setPixelSize(qRound(it->second.size));
    font.setWeight(QFont::Weight(it->second.weight));
    font.setLetterSpacing(QFont::AbsoluteSpacing, it->second.letterSpacing);
    return font;
}

QVariantMap KelmThemeData::fonts() const
{
    QVariantMap map;
    for (const auto &[role, style] : text)
        map.insert(role, font(role));
    return map;
}

KelmTheme::KelmTheme(KelmPalette *palette, QObject *parent)
    : QObject(parent)
    , m_palette(palette)
{
    // Without a palette the theme stays on the light set and changes only through setTerminal().
    if (m_palette)
        connect(m_palette, &KelmPalette::activeChanged, this, &KelmTheme::rebuild);
    rebuild();
}

KelmTheme *KelmTheme::create(QQmlEngine *qmlEngine, QJSEngine *jsEngine)
{
    Q_UNUSED(jsEngine)
    const int paletteType = qmlTypeId("Kelmor", 1, 0, "KelmPalette");
    // Asking the engine for its singleton, rather than creating a palette, makes this theme follow
    // the same object that QML switches with activate().
    auto *palette = qmlEngine->singletonInstance<KelmPalette *>(paletteType);
    return new KelmTheme(palette);
}

// The order of the list is the preference. The name is returned as the list spells it, even if the
// installed one differs in case; an empty list gives an empty string.
QString KelmTheme::resolveFontFamily(const QStringList &candidates)
{
    const QStringList installed = QFontDatabase::families();
    for (const QString &family : candidates)
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    return candidates.value(0);
}

KelmThemeData KelmTheme::make(bool dark, bool terminal)
{
    KelmThemeData theme;
    theme.dark = dark;
    theme.terminal = terminal;
    const QStringList &families = terminal ? kMonoFamilies : kSansFamilies;
    theme.requestedFontFamily = families.first();
    theme.fontFamily = resolveFontFamily(families);
    theme.colors = dark ? KelmColors::dark() : KelmColors::light();
    // The colours must be set before this line, since the roles and the text styles are both
    // derived from them.
    theme.scheme = schemeOf(theme.colors);
    theme.text = textStylesOf(theme.colors);
    return theme;
}

KelmThemeData KelmTheme::build(bool dark, bool terminal) const { return make(dark, terminal); }

namespace {

// Walks from the item itself up through its parents. The nearest declaration wins, even when it is
// 0, and insets further out are not added to it. A null item gives 0.
qreal declaredInset(QQuickItem *item, const char *name)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        const QVariant inset = at->property(name);
        if (inset.isValid())
            return inset.toReal();
    }
    return 0;
}

} // namespace

qreal KelmTheme::barInset(QQuickItem *item) const
{
    return declaredInset(item, "kelmBarInset");
}

qreal KelmTheme::topInset(QQuickItem *item) const
{
    return declaredInset(item, "kelmTopInset");
}

void KelmTheme::setTerminal(bool on)
{
    if (m_terminal == on)
        return;
    // The flag has to change before rebuild(), which reads it to choose the font families.
    m_terminal = on;
    rebuild();
}

void KelmTheme::rebuild()
{
    // A palette that is missing or already destroyed counts as light. The new theme is stored
    // before the signal, so slots read the finished result.
    m_current = make(m_palette && m_palette->isDark(), m_terminal);
    Q_EMIT changed();
}

} // namespace kelmor
