/*
 * Switches the active colour set by moving a pointer, builds the link style sheet from that set,
 * and finds the set of the theme scope around an item.
 */
#include "core/theme/kelm_palette.h"

#include <QQuickItem>

namespace kelmor {

KelmPalette::KelmPalette(QObject *parent)
    : QObject(parent)
{
}

bool KelmPalette::activate(bool dark)
{
    const KelmColors *wanted = dark ? &KelmColors::dark() : &KelmColors::light();
    // The test compares addresses, so light() and dark() must each keep returning the same object.
    if (wanted == m_active)
        return false;
    m_active = wanted;
    Q_EMIT activeChanged();
    return true;
}

QString KelmPalette::linkStyle() const
{
    return QStringLiteral("<style>a { color: %1; text-decoration: none; }</style>").arg(m_active->blueText.name());
}

QVariant KelmPalette::of(QQuickItem *item) const
{
    // A theme scope declares "kelmThemeColors"; see KelmThemeScope.qml.
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        // A property of another type is passed over, and the walk goes on upwards.
        const QVariant colors = at->property("kelmThemeColors");
        if (colors.isValid() && colors.canConvert<KelmColors>())
            return colors;
    }
    return {};
}

} // namespace kelmor
