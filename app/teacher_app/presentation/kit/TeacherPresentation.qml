import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// The scope of every teacher page: Material light in the teacher colours, the teacher
// font, the page background and the window's top inset. It stays light under the dark
// style: nothing below reads the student palette. The first one shown starts the one
// read of the appearance settings; a change of text size applies at once.
Control {
    id: scope

    required property TeacherAppearance appearance
    default property alias content: body.data

    padding: 0
    // Read again once the page is placed: a route's page is made before the navigator
    // parents it under the window's frame, and until then no inset is declared above it.
    topPadding: parent ? KelmTheme.topInset(scope) : 0
    font.family: TeacherTheme.fontFamily
    font.pixelSize: TeacherTheme.fonts.bodyMedium.pixelSize
    Material.theme: Material.Light
    Material.primary: TeacherTheme.primary
    Material.accent: TeacherTheme.primary
    Material.background: TeacherTheme.surface
    Material.foreground: TeacherTheme.ink

    Component.onCompleted: appearance.ensureLoaded()

    Binding {
        target: TeacherTheme
        property: "largeText"
        value: scope.appearance.largeText
    }

    background: Rectangle {
        objectName: "teacherBackground"
        color: TeacherTheme.background
    }

    contentItem: Item {
        id: body
    }
}
