pragma Singleton
import QtQuick

// Sizes, corner radii, text sizes and spacings of the student theme:
// KelmMetrics.radiusCard, KelmMetrics.controlHeight, KelmMetrics.fontBody,
// KelmMetrics.spaceMedium, ... A view takes these instead of numbers of its own, so that
// equal parts stay equal.
QtObject {
    // Corner radii, smallest first. A pill or a dot takes half its height instead.
    readonly property real radiusTiny: 6    // window buttons
    readonly property real radiusSmall: 8   // focus rings, small tags, tutorial marks
    readonly property real radiusMedium: 12 // text fields, list rows, tabs
    readonly property real radiusBox: 14    // message boxes inside a card
    readonly property real radiusLarge: 16  // buttons, snack bars, inner cards
    readonly property real radiusTile: 18   // the square semester tiles
    readonly property real radiusCard: 20   // cards, chips, the action button
    readonly property real radiusPanel: 24  // large cards and panels
    readonly property real radiusSheet: 28  // dialogs and bottom sheets
    readonly property real radiusBar: 32    // the floating navigation bar

    // Control heights.
    readonly property real compactControlHeight: 40 // text buttons, chips, avatars
    readonly property real controlHeight: 48        // buttons, touch targets
    readonly property real largeControlHeight: 56   // the main action of a form, text fields

    // Icons.
    readonly property real iconSize: 24
    readonly property real fieldIconSize: 22
    readonly property real smallIconSize: 20

    // The grip at the top of a bottom sheet.
    readonly property real sheetHandleWidth: 36
    readonly property real sheetHandleHeight: 4

    // Text sizes, for a text that sets its own weight; a complete style (weight and
    // letter spacing too) is `font: KelmTheme.fonts.<role>`.
    readonly property real fontCaption: 11   // hour tags, small badges
    readonly property real fontLabel: 12     // secondary lines, chip labels, small figures
    readonly property real fontBody: 14      // running text, buttons, list rows
    readonly property real fontBodyLarge: 16 // text fields, lead lines, figures in tiles
    readonly property real fontTitle: 20     // a page title beside the back button
    readonly property real fontTitleLarge: 22 // glyphs and figures that stand in for an icon
    readonly property real fontHeadline: 24  // app bars, dialog titles, empty pages
    readonly property real fontDisplay: 28   // the hero's title

    // Spacing: gaps between items, margins and paddings, smallest first. Zero stays 0.
    readonly property real spaceHairline: 2    // between the lines of one text block
    readonly property real spaceTiny: 4        // an icon and its text, tight rows
    readonly property real spaceXSmall: 6
    readonly property real spaceSmall: 8       // items of a row or a column
    readonly property real spaceSmallPlus: 10
    readonly property real spaceMedium: 12     // rows of a list, parts of a card
    readonly property real spaceMediumPlus: 14 // the inside of the grade and exam cards
    readonly property real spaceLarge: 16      // card padding, page sides
    readonly property real spaceXLarge: 20     // sheet sides, the hero's top and bottom
    readonly property real spaceHuge: 24       // dialogs, wide forms
    // The hero's sides; lists under a hero line their text up with it.
    readonly property real heroPadding: 22
}
