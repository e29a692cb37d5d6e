#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

// One colour set of the student side: the light set or the dark set.
struct KelmColors {
    Q_GADGET
    QML_VALUE_TYPE(kelmColors)
    Q_PROPERTY(QColor blue MEMBER blue CONSTANT)
    Q_PROPERTY(QColor blueText MEMBER blueText CONSTANT)
    Q_PROPERTY(QColor blueSoft MEMBER blueSoft CONSTANT)
    Q_PROPERTY(QColor heroMuted MEMBER heroMuted CONSTANT)
    Q_PROPERTY(QColor ink MEMBER ink CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor surfaceLow MEMBER surfaceLow CONSTANT)
    Q_PROPERTY(QColor outline MEMBER outline CONSTANT)
    Q_PROPERTY(QColor gold MEMBER gold CONSTANT)
    Q_PROPERTY(QColor onGold MEMBER onGold CONSTANT)
    Q_PROPERTY(QColor green MEMBER green CONSTANT)
    Q_PROPERTY(QColor greenSoft MEMBER greenSoft CONSTANT)
    Q_PROPERTY(QColor amber MEMBER amber CONSTANT)
    Q_PROPERTY(QColor amberSoft MEMBER amberSoft CONSTANT)
    Q_PROPERTY(QColor red MEMBER red CONSTANT)
    Q_PROPERTY(QColor redSoft MEMBER redSoft CONSTANT)
    Q_PROPERTY(QColor navBar MEMBER navBar CONSTANT)
    Q_PROPERTY(QColor navInactive MEMBER navInactive CONSTANT)
    Q_PROPERTY(QColor navHandle MEMBER navHandle CONSTANT)
    Q_PROPERTY(QColor line MEMBER line CONSTANT)
    Q_PROPERTY(QColor blueBright MEMBER blueBright CONSTANT)
    Q_PROPERTY(QColor violet MEMBER violet CONSTANT)
    Q_PROPERTY(QColor violetSoft MEMBER violetSoft CONSTANT)
    Q_PROPERTY(QColor onBlue MEMBER onBlue CONSTANT)
    Q_PROPERTY(QColor heroTint MEMBER heroTint CONSTANT)
    Q_PROPERTY(QColor heroChip MEMBER heroChip CONSTANT)
    Q_PROPERTY(QColor redChip MEMBER redChip CONSTANT)
    Q_PROPERTY(QColor onRedChip MEMBER onRedChip CONSTANT)
    Q_PROPERTY(QColor precipitation MEMBER precipitation CONSTANT)
    Q_PROPERTY(QColor alert MEMBER alert CONSTANT)
    Q_PROPERTY(QColor offlineWarning MEMBER offlineWarning CONSTANT)
    Q_PROPERTY(QColor shadowSoft MEMBER shadowSoft CONSTANT)
    Q_PROPERTY(QColor shadow MEMBER shadow CONSTANT)
    Q_PROPERTY(QColor shadowStrong MEMBER shadowStrong CONSTANT)
    Q_PROPERTY(QColor cardShadow MEMBER cardShadow CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor windowControls MEMBER windowControls CONSTANT)
    Q_PROPERTY(QColor windowIcon MEMBER windowIcon CONSTANT)
    Q_PROPERTY(QColor windowHover MEMBER windowHover CONSTANT)
    Q_PROPERTY(QColor navBarEdge MEMBER navBarEdge CONSTANT)
    Q_PROPERTY(bool isDark MEMBER isDark CONSTANT)

public:
    QColor blue;       // brand fill: filled buttons, selected chips, the header card
    QColor blueText;   // primary: text buttons, outlines, icons, tab indicator, progress
    QColor blueSoft;   // containers, input borders, progress track
    QColor heroMuted;  // secondary text on the header card
    QColor ink;        // main text
    QColor muted;      // secondary text and icons
    QColor background; // page background, app bar, chips at rest, dividers
    QColor surface;    // cards, dialogs, sheets
    QColor surfaceLow; // input fill
    QColor outline;
    QColor gold;       // secondary accent
    QColor onGold;
    QColor green;
    QColor greenSoft;
    QColor amber;
    QColor amberSoft;
    QColor red;        // errors
    QColor redSoft;
    QColor navBar;     // bottom bar, snack bars
    QColor navInactive;
    QColor navHandle;
    QColor line;       // switch track when off
    QColor blueBright; // moving segment of the edge progress
    QColor violet;     // quizzes: the time of a quiz deadline
    QColor violetSoft;
    QColor onBlue;      // text and icons on the brand fill and the header card
    QColor heroTint;    // translucent fill on the header card: tabs, chips at rest
    QColor heroChip;    // a chip on the header card
    QColor redChip;     // the week chip of a red week
    QColor onRedChip;
    QColor precipitation;// rain and snow figures
    QColor alert;       // the offline mark, the close button under the pointer
    QColor offlineWarning; // a saved copy's error line, a save that left files behind
    QColor shadowSoft;  // shadows under floating panels
    QColor shadow;
    QColor shadowStrong;
    QColor cardShadow;  // the soft shadow under a form card
    QColor scrim;       // dims the page behind a tutorial
    QColor windowControls;// the box of the window buttons: light with dark icons, dark with light ones
    QColor windowIcon;
    QColor windowHover;
    QColor navBarEdge;  // the bottom bar's outline where its fill matches the cards (dark)
    bool isDark = false;

    static const KelmColors &light();
    static const KelmColors &dark();

    bool operator==(const KelmColors &other) const = default;
};

} // namespace kelmor
