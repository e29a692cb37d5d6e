#pragma once

#include "core/theme/kelm_colors.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <map>

class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace kelmor {

class KelmPalette;

// The colour roles of the component theme, taken from one colour set.
struct KelmColorScheme {
    Q_GADGET
    QML_VALUE_TYPE(kelmColorScheme)
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary MEMBER tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary CONSTANT)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer CONSTANT)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer CONSTANT)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest CONSTANT)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant CONSTANT)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface CONSTANT)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface CONSTANT)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary CONSTANT)

public:
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surfaceContainerLowest;
    QColor surfaceContainer;
    QColor surfaceContainerLow;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor inversePrimary;

    bool operator==(const KelmColorScheme &other) const = default;
};

// One text style: logical pixel size, weight (100-900), letter spacing in pixels,
// line height as a multiple of the size, and colour.
struct KelmTextStyle {
    Q_GADGET
    QML_VALUE_TYPE(kelmTextStyle)
    Q_PROPERTY(qreal size MEMBER size CONSTANT)
    Q_PROPERTY(int weight MEMBER weight CONSTANT)
    Q_PROPERTY(qreal letterSpacing MEMBER letterSpacing CONSTANT)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight CONSTANT)
    Q_PROPERTY(QColor color MEMBER color CONSTANT)

public:
    qreal size = 14;
    int weight = 400;
    qreal letterSpacing = 0;
    qreal lineHeight = 1.0;
    QColor color;

    bool operator==(const KelmTextStyle &other) const = default;
};

// A complete theme: its colour set, the colour roles, the font family and the text
// styles (displayLarge … labelSmall).
struct KelmThemeData {
    Q_GADGET
    QML_VALUE_TYPE(kelmThemeData)
    Q_PROPERTY(bool dark MEMBER dark CONSTANT)
    Q_PROPERTY(bool terminal MEMBER terminal CONSTANT)
    Q_PROPERTY(QString fontFamily MEMBER fontFamily CONSTANT)
    Q_PROPERTY(kelmor::KelmColors colors MEMBER colors CONSTANT)
    Q_PROPERTY(kelmor::KelmColorScheme scheme MEMBER scheme CONSTANT)
    Q_PROPERTY(QVariantMap fonts READ fonts CONSTANT)

public:
    bool dark = false;
    bool terminal = false;
    // The family asked for ("Onest", or "PT Mono" for the terminal) …
    QString requestedFontFamily;
    // … and the one used: the requested family when installed, else its stand-in.
    QString fontFamily;
    KelmColors colors;
    KelmColorScheme scheme;
    std::map<QString, KelmTextStyle> text;

    // The text style as a QFont in the theme's family; an unknown role is bodyMedium.
    QFont font(const QString &role) const;
    // Every style by role, as QFonts (for QML: `font: KelmTheme.fonts.titleMedium`).
    QVariantMap fonts() const;

    bool operator==(const KelmThemeData &other) const = default;
};

// The theme of the student side. build() gives the complete theme of a brightness;
// the properties give the theme in force, which follows KelmPalette's active set and
// the terminal flag.
class KelmTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool terminal READ terminal WRITE setTerminal NOTIFY changed)
    Q_PROPERTY(kelmor::KelmThemeData current READ current NOTIFY changed)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)
    Q_PROPERTY(QVariantMap fonts READ fonts NOTIFY changed)

public:
    explicit KelmTheme(KelmPalette *palette, QObject *parent = nullptr);
    static KelmTheme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    static KelmThemeData make(bool dark = false, bool terminal = false);
    Q_INVOKABLE kelmor::KelmThemeData build(bool dark = false, bool terminal = false) const;

    // The bottom inset a section screen adds below its content: what the floating bottom
    // bar and the system take at the bottom of the window. The navigation shell declares
    // it as "kelmBarInset" on an item above the screen; 0 where none does.
    Q_INVOKABLE qreal barInset(QQuickItem *item) const;
    // The top inset every page keeps clear: the window's own title strip. The desktop
    // frame declares it as "kelmTopInset" around the pages; 0 where nothing does.
    Q_INVOKABLE qreal topInset(QQuickItem *item) const;

    // The first installed family of the list, or the first of the list when none is.
    static QString resolveFontFamily(const QStringList &candidates);

    bool terminal() const { return m_terminal; }
    void setTerminal(bool on);
    const KelmThemeData &current() const { return m_current; }
    QString fontFamily() const { return m_current.fontFamily; }
    QVariantMap fonts() const { return m_current.fonts(); }

Q_SIGNALS:
    void changed();

private:
    void rebuild();

    QPointer<KelmPalette> m_palette;
    bool m_terminal = false;
    KelmThemeData m_current;
};

} // namespace kelmor
