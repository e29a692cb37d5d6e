import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs.quickimpl as DialogsQuickImpl
import Kelmor

// Dresses Qt Quick's own file dialog (drawn where the desktop offers none) in the active
// look: it lies on the window's overlay, outside every theme scope, and would otherwise
// come up in Material's stock light colours with its pink accent and Roboto, whatever the
// theme. Created by C++ for each such dialog once it shows (`dialog` is the dialog's popup),
// it gives it the theme's colours, font and surface, rows whose sizes read in Russian
// ("1,2 КБ") with the date kept clear of them at any width, and the theme's focus ring on
// the control the keyboard reached.
QtObject {
    id: look

    required property var dialog
    readonly property kelmColors colors: KelmPalette.colors
    readonly property ListView list: dialog && dialog.contentItem instanceof ListView ? dialog.contentItem : null
    readonly property Item title: findItem(dialog ? dialog.header : null, item => item.objectName === "dialogTitleBarLabel")
    readonly property Item breadcrumbBar: findItem(dialog ? dialog.header : null,
                                                   item => item instanceof DialogsQuickImpl.FolderBreadcrumbBar)
    readonly property Item buttonBox: findItem(dialog ? dialog.footer : null, item => item instanceof DialogButtonBox)
    readonly property Item filterBox: findItem(dialog ? dialog.footer : null, item => item instanceof ComboBox)

    // The first item at or under `root` that `wanted` accepts.
    function findItem(root, wanted) {
        if (!root)
            return null
        if (wanted(root))
            return root
        if (root.contentItem && root.contentItem.parent === root) {
            const found = findItem(root.contentItem, wanted)
            if (found)
                return found
        }
        for (let i = 0; i < root.children.length; ++i) {
            const found = findItem(root.children[i], wanted)
            if (found)
                return found
        }
        return null
    }

    // "812 Б", "1,2 КБ", "3,4 МБ", "1,1 ГБ".
    function sizeText(bytes) {
        const units = ["КБ", "МБ", "ГБ"]
        if (bytes < 1024)
            return bytes + " Б"
        let value = bytes / 1024
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        return value.toFixed(1).replace(".", ",") + " " + units[unit]
    }

    // The control in the dialog that holds the keyboard and shows it (reached from the
    // keyboard); the list itself stands for its current row.
    function ringHolder(item) {
        if (!item || !look.dialog || !look.dialog.contentItem)
            return null
        const popupItem = look.dialog.contentItem.parent
        let inside = false
        for (let up = item; up; up = up.parent) {
            if (up === popupItem) {
                inside = true
                break
            }
        }
        if (!inside)
            return null
        if (item === look.list)
            return look.list.currentItem
        return item.visualFocus === true ? item : null
    }

    // The parts of the dialog were made before this look: each takes the theme's Material
    // colours itself (parts made later, as the rows of another folder, take them from the
    // part they lie in). The dialog is modal: the theme cannot change while it is open.
    function dress(item, foreground) {
        if (!item)
            return
        // The buttons under the box read in the accent, as those of the theme's dialogs.
        const box = item === look.buttonBox
        item.Material.theme = look.colors.isDark ? Material.Dark : Material.Light
        item.Material.primary = look.colors.blue
        item.Material.accent = look.colors.blueText
        item.Material.foreground = box ? look.colors.blueText : foreground
        if (box || item === look.breadcrumbBar)
            item.Material.background = look.colors.surface
        for (let i = 0; i < item.children.length; ++i)
            dress(item.children[i], box ? look.colors.blueText : foreground)
    }
    // The stock buttons, crumbs and filter box draw Material's ripple, whose moving part Qt
    // Quick's software renderer paints at the window's top-left corner and leaves there.
    // The look marks the states itself (the rows' tint, the focus ring): the ripples are
    // hidden, in the parts made later (the crumbs of another folder) too.
    function hideRipples(item) {
        if (!item)
            return
        const type = String(item)
        if (type.startsWith("QQuickMaterialRipple") || type.startsWith("Ripple(")) {
            item.visible = false
            return
        }
        for (let i = 0; i < item.children.length; ++i)
            hideRipples(item.children[i])
    }
    function hideAllRipples() {
        if (look.dialog && look.dialog.contentItem)
            hideRipples(look.dialog.contentItem.parent)
    }
    Component.onCompleted: {
        if (look.dialog && look.dialog.contentItem)
            dress(look.dialog.contentItem.parent, look.colors.ink)
        hideAllRipples()
    }

    property list<QtObject> parts: [
        Connections {
            target: look.dialog
            function onCurrentFolderChanged() { Qt.callLater(look.hideAllRipples) }
        },
        Binding { target: look.dialog; property: "Material.theme"; value: look.colors.isDark ? Material.Dark : Material.Light },
        Binding { target: look.dialog; property: "Material.primary"; value: look.colors.blue },
        Binding { target: look.dialog; property: "Material.accent"; value: look.colors.blueText },
        Binding { target: look.dialog; property: "Material.background"; value: look.colors.surface },
        Binding { target: look.dialog; property: "Material.foreground"; value: look.colors.ink },
        Binding { target: look.dialog; property: "font.family"; value: KelmTheme.fontFamily },
        Binding { target: look.dialog; property: "font.pixelSize"; value: KelmMetrics.fontBody },
        Binding { target: look.dialog; property: "Overlay.modal"; value: veil },
        // The stock parts draw the header, the list and the footer in the palette's greys.
        Binding { target: look.dialog; property: "palette.window"; value: look.colors.surface },
        Binding { target: look.dialog; property: "palette.light"; value: look.colors.surface },
        Binding { target: look.dialog; property: "palette.base"; value: look.colors.surface },
        Binding { target: look.dialog; property: "palette.button"; value: look.colors.surfaceLow },
        Binding { target: look.dialog; property: "palette.dark"; value: look.colors.line },
        Binding { target: look.dialog; property: "palette.mid"; value: look.colors.line },
        Binding { target: look.dialog; property: "palette.text"; value: look.colors.ink },
        Binding { target: look.dialog; property: "palette.windowText"; value: look.colors.ink },
        Binding { target: look.dialog; property: "palette.buttonText"; value: look.colors.ink },
        Binding { target: look.dialog; property: "palette.highlight"; value: look.colors.blueText },
        Binding { target: look.dialog; property: "palette.highlightedText"; value: look.colors.ink },
        Binding { target: look.dialog; property: "palette.placeholderText"; value: look.colors.muted },
        Binding { target: look.dialog ? look.dialog.background : null; property: "radius"; value: KelmMetrics.radiusSheet },
        Binding { target: look.dialog ? look.dialog.background : null; property: "color"; value: look.colors.surface },
        // On the dark veil a surface-coloured dialog would melt into the page behind it.
        Binding { target: look.dialog ? look.dialog.background : null; property: "border.width"; value: look.colors.isDark ? 1 : 0 },
        Binding { target: look.dialog ? look.dialog.background : null; property: "border.color"; value: look.colors.line },
        // The header and the footer lie on the rounded surface rather than square over its corners.
        Binding {
            target: look.dialog && look.dialog.header && look.dialog.header.background ? look.dialog.header.background : null
            property: "color"
            value: "transparent"
        },
        Binding {
            target: look.dialog && look.dialog.footer instanceof Rectangle ? look.dialog.footer : null
            property: "color"
            value: "transparent"
        },
        Binding { target: look.breadcrumbBar ? look.breadcrumbBar.background : null; property: "color"; value: look.colors.surfaceLow },
        Binding { target: look.title; property: "font.pixelSize"; value: KelmMetrics.fontTitle },
        Binding { target: look.title; property: "font.weight"; value: Font.ExtraBold },
        Binding { target: look.title; property: "color"; value: look.colors.ink },
        Binding { target: look.list; property: "delegate"; value: row },
        Binding {
            target: ring
            property: "parent"
            value: look.ringHolder(look.dialog && look.dialog.contentItem ? look.dialog.contentItem.Window.activeFocusItem : null)
        },
        Component {
            id: veil
            Rectangle { color: look.colors.scrim }
        },
        Component {
            id: row
            DialogsQuickImpl.FileDialogDelegate {
                id: control

                required property int index
                required property string fileName
                required property url fileUrl
                required property int fileSize
                required property date fileModified
                required property bool fileIsDir

                implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
                implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                dialog: look.dialog
                file: fileUrl
                KeyNavigation.backtab: look.breadcrumbBar
                KeyNavigation.tab: look.filterBox
                padding: KelmMetrics.spaceLarge
                verticalPadding: KelmMetrics.spaceSmall
                spacing: KelmMetrics.spaceLarge
                icon.width: KelmMetrics.spaceLarge
                icon.height: KelmMetrics.spaceLarge
                icon.color: look.colors.ink
                icon.source: "qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/images/"
                             + (fileIsDir ? "folder" : "file") + "-icon-square.png"

                contentItem: Column {
                    spacing: KelmMetrics.spaceHairline
                    Row {
                        width: parent.width
                        spacing: control.spacing
                        IconImage {
                            id: fileIcon
                            anchors.verticalCenter: parent.verticalCenter
                            source: control.icon.source
                            sourceSize: Qt.size(control.icon.width, control.icon.height)
                            width: control.icon.width
                            height: control.icon.height
                            color: control.icon.color
                        }
                        Label {
                            width: parent.width - fileIcon.width - parent.spacing
                            text: control.fileName
                            elide: Text.ElideMiddle
                            color: look.colors.ink
                        }
                    }
                    // The size on the left, the date on the right: a narrow row gives the
                    // size the room it needs and elides nothing but what does not fit.
                    Item {
                        x: fileIcon.width + control.spacing
                        width: parent.width - x
                        implicitHeight: modified.implicitHeight
                        Label {
                            id: size
                            text: control.fileIsDir ? "" : look.sizeText(control.fileSize)
                            font.pixelSize: KelmMetrics.fontLabel
                            color: look.colors.muted
                        }
                        Label {
                            id: modified
                            x: Math.max(size.implicitWidth + KelmMetrics.spaceLarge, parent.width - width)
                            width: Math.min(implicitWidth, parent.width - size.implicitWidth - KelmMetrics.spaceLarge)
                            text: Qt.formatDateTime(control.fileModified, "dd.MM.yyyy HH:mm")
                            elide: Text.ElideRight
                            font.pixelSize: KelmMetrics.fontLabel
                            color: look.colors.muted
                        }
                    }
                }

                background: Rectangle {
                    implicitHeight: KelmMetrics.controlHeight
                    color: control.highlighted ? look.colors.blueSoft
                                               : control.hovered ? look.colors.surfaceLow : "transparent"
                }
            }
        },
        // Inside the control it marks (the list clips what lies outside its rows).
        KelmFocusRing {
            id: ring
            objectName: "fileDialogFocusRing"
            shown: parent !== null
            gap: -KelmMetrics.spaceHairline
            z: 1
        }
    ]
}
