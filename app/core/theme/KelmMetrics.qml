pragma Singleton
import QtQuick

// Sizes and corner radii of the student theme: KelmMetrics.radiusCard,
// KelmMetrics.controlHeight, ... A view takes these instead of numbers of its own, so
// that equal parts stay equal.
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
}
