/*
 * Hands the fields of one colour set to QML as separate properties. The accessors for the active
 * set all read through the same pointer, so activate() swaps every colour at once by moving it,
 * and a single signal then makes the bindings read again. KelmTheme listens to that signal too and
 * rebuilds its own copy of the colours, roles and text styles from isDark(). Apart from the active
 * set, light and dark stay readable at any time, and of() answers for an item inside a theme scope
 * without touching the active set.
 */
#pragma once

#include "core/theme/kelm_colors.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// The forward declaration is enough here because of() only takes a pointer; the .cpp includes the
// full type to call property() and parentItem().
class QQuickItem;

namespace kelmor {

// The active colour set, read by every view of the engine: KelmPalette.blue,
// KelmPalette.surface, ... It starts with the light set and changes only through
// activate(); bindings on these properties follow a change at once.
class KelmPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor blue READ blue NOTIFY activeChanged)
    Q_PROPERTY(QColor blueText READ blueText NOTIFY activeChanged)
    Q_PROPERTY(QColor blueSoft READ blueSoft NOTIFY activeChanged)
    Q_PROPERTY(QColor heroMuted READ heroMuted NOTIFY activeChanged)
    Q_PROPERTY(QColor ink READ ink NOTIFY activeChanged)
    Q_PROPERTY(QColor muted READ muted NOTIFY activeChanged)
    Q_PROPERTY(QColor background READ background NOTIFY activeChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY activeChanged)
    Q_PROPERTY(QColor surfaceLow READ surfaceLow NOTIFY activeChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY activeChanged)
    Q_PROPERTY(QColor gold READ gold NOTIFY activeChanged)
    Q_PROPERTY(QColor onGold READ onGold NOTIFY activeChanged)
    Q_PROPERTY(QColor green READ green NOTIFY activeChanged)
    Q_PROPERTY(QColor greenSoft READ greenSoft NOTIFY activeChanged)
    Q_PROPERTY(QColor amber READ amber NOTIFY activeChanged)
    Q_PROPERTY(QColor amberSoft READ amberSoft NOTIFY activeChanged)
    Q_PROPERTY(QColor red READ red NOTIFY activeChanged)
    Q_PROPERTY(QColor redSoft READ redSoft NOTIFY activeChanged)
    Q_PROPERTY(QColor navBar READ navBar NOTIFY activeChanged)
    Q_PROPERTY(QColor navInactive READ navInactive NOTIFY activeChanged)
    Q_PROPERTY(QColor navHandle READ navHandle NOTIFY activeChanged)
    Q_PROPERTY(QColor line READ line NOTIFY activeChanged)
    Q_PROPERTY(QColor blueBright READ blueBright NOTIFY activeChanged)
    Q_PROPERTY(QColor violet READ violet NOTIFY activeChanged)
    Q_PROPERTY(QColor violetSoft READ violetSoft NOTIFY activeChanged)
    Q_PROPERTY(QColor onBlue READ onBlue NOTIFY activeChanged)
    Q_PROPERTY(QColor heroTint READ heroTint NOTIFY activeChanged)
    Q_PROPERTY(QColor heroChip READ heroChip NOTIFY activeChanged)
    Q_PROPERTY(QColor redChip READ redChip NOTIFY activeChanged)
    Q_PROPERTY(QColor onRedChip READ onRedChip NOTIFY activeChanged)
    Q_PROPERTY(QColor precipitation READ precipitation NOTIFY activeChanged)
    Q_PROPERTY(QColor alert READ alert NOTIFY activeChanged)
    Q_PROPERTY(QColor offlineWarning READ offlineWarning NOTIFY activeChanged)
    Q_PROPERTY(QColor shadowSoft READ shadowSoft NOTIFY activeChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY activeChanged)
    Q_PROPERTY(QColor shadowStrong READ shadowStrong NOTIFY activeChanged)
    Q_PROPERTY(QColor cardShadow READ cardShadow NOTIFY activeChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY activeChanged)
    Q_PROPERTY(QColor windowControls READ windowControls NOTIFY activeChanged)
    Q_PROPERTY(QColor windowIcon READ windowIcon NOTIFY activeChanged)
    Q_PROPERTY(QColor windowHover READ windowHover NOTIFY activeChanged)
    Q_PROPERTY(QColor navBarEdge READ navBarEdge NOTIFY activeChanged)
    Q_PROPERTY(bool isDark READ isDark NOTIFY activeChanged)
    Q_PROPERTY(QString linkStyle READ linkStyle NOTIFY activeChanged)
    Q_PROPERTY(kelmor::KelmColors colors READ colors NOTIFY activeChanged)
    Q_PROPERTY(kelmor::KelmColors light READ light CONSTANT)
    Q_PROPERTY(kelmor::KelmColors dark READ dark CONSTANT)

public:
    // Nothing has to be set up after construction: the member initialiser of m_active already
    // selects the light set, so the accessors work at once.
    explicit KelmPalette(QObject *parent = nullptr);

    // Each accessor copies its field out of the set active at the time of the call, so a value
    // kept by C++ code goes stale after activate(). A new colour needs the field in KelmColors, an
    // accessor here and a property with NOTIFY activeChanged; without the signal, bindings would
    // keep the old colour after a switch.
    QColor blue() const { return m_active->blue; }
    // Besides linkStyle(), the theme's schemeOf() uses this field, for primary and for the content
    // colour of the primary and secondary containers.
    QColor blueText() const { return m_active->blueText; }
    // In the theme this one field fills both the primary and the secondary container as well as
    // outlineVariant, so a change shows in all three.
    QColor blueSoft() const { return m_active->blueSoft; }
    QColor heroMuted() const { return m_active->heroMuted; }
    // This is also the colour of every text style of the theme, and the inverse surface on the
    // dark set.
    QColor ink() const { return m_active->ink; }
    QColor muted() const { return m_active->muted; }
    // On the dark set this doubles as the content colour on error, tertiary and inverse surfaces,
    // where the light set uses white; it must therefore contrast with red, green and ink there.
    QColor background() const { return m_active->background; }
    QColor surface() const { return m_active->surface; }
    QColor surfaceLow() const { return m_active->surfaceLow; }
    QColor outline() const { return m_active->outline; }
    QColor gold() const { return m_active->gold; }
    QColor onGold() const { return m_active->onGold; }
    QColor green() const { return m_active->green; }
    QColor greenSoft() const { return m_active->greenSoft; }
    QColor amber() const { return m_active->amber; }
    QColor amberSoft() const { return m_active->amberSoft; }
    QColor red() const { return m_active->red; }
    QColor redSoft() const { return m_active->redSoft; }
    // The theme takes its inverse surface from this field on the light set only; the dark set uses
    // ink for it.
    QColor navBar() const { return m_active->navBar; }
    // From here to navBarEdge no field is mapped by schemeOf(), so changing one of them leaves the
    // theme's colour roles and text styles as they are.
    QColor navInactive() const { return m_active->navInactive; }
    QColor navHandle() const { return m_active->navHandle; }
    QColor line() const { return m_active->line; }
    QColor blueBright() const { return m_active->blueBright; }
    QColor violet() const { return m_active->violet; }
    QColor violetSoft() const { return m_active->violetSoft; }
    QColor onBlue() const { return m_active->onBlue; }
    QColor heroTint() const { return m_active->heroTint; }
    QColor heroChip() const { return m_active->heroChip; }
    QColor redChip() const { return m_active->redChip; }
    QColor onRedChip() const { return m_active->onRedChip; }
    QColor precipitation() const { return m_active->precipitation; }
    QColor alert() const { return m_active->alert; }
    QColor offlineWarning() const { return m_active->offlineWarning; }
    QColor shadowSoft() const { return m_active->shadowSoft; }
    QColor shadow() const { return m_active->shadow; }
    QColor shadowStrong() const { return m_active->shadowStrong; }
    QColor cardShadow() const { return m_active->cardShadow; }
    QColor scrim() const { return m_active->scrim; }
    QColor windowControls() const { return m_active->windowControls; }
    QColor windowIcon() const { return m_active->windowIcon; }
    QColor windowHover() const { return m_active->windowHover; }
    QColor navBarEdge() const { return m_active->navBarEdge; }
    // KelmTheme::rebuild() reads this flag to choose which set to build from, so it must be true
    // in the dark set and false in the light one; otherwise palette and theme would show different
    // sets.
    bool isDark() const { return m_active->isDark; }
    // The style sheet a rich text (Text.RichText) starts with, so that its links are drawn
    // in the set's link colour, blueText, without underline: such a text ignores the item's
    // linkColor and would draw them in the stock blue, unreadable on the dark set.
    QString linkStyle() const;
    // The reference points to the set active now; after activate() it still refers to the former
    // set, so fetch it again on activeChanged.
    const KelmColors &colors() const { return *m_active; }
    KelmColors light() const { return KelmColors::light(); }
    KelmColors dark() const { return KelmColors::dark(); }

    // The dark set for dark brightness, the light set otherwise. True only when the
    // active set changed.
    Q_INVOKABLE bool activate(bool dark);

    // The colour set of the theme scope that holds `item` (the nearest KelmThemeScope
    // above it), or undefined when no scope does.
    Q_INVOKABLE QVariant of(QQuickItem *item) const;

Q_SIGNALS:
    // Emitted by activate() after m_active has moved, so a slot that reads any accessor already
    // gets the new set.
    void activeChanged();

private:
    // Not owned, and never null: it starts at the light set and activate() only assigns the
    // address of one of the two sets. The accessors rely on this and dereference it without a
    // check.
    const KelmColors *m_active = &KelmColors::light();
};

} // namespace kelmor
