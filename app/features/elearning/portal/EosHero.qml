import QtQuick
import Kelmor

// The dark header of the portal's screens: a back pill with its label and the actions
// beside it, a small caption, the large title and, as children, what goes under it (tabs
// or a score line). Tapping the pill emits back.
KelmHero {
    id: hero
    objectName: "eosHero"

    property string caption
    label: caption
    color: KelmPalette.navBar
}
