import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A course: a book tile, the short name over the full name, and at the end a chevron, or
// a star toggle when the screen lets the course be a favourite (`togglable`). The card
// opens the course; the star only toggles.
ItemDelegate {
    id: card

    required property var course
    property bool favourite: false
    property bool togglable: false
    property bool starEnabled: true

    signal opened()
    signal favouriteToggled()

    focusPolicy: Qt.StrongFocus
    padding: KelmMetrics.spaceLarge
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    onClicked: opened()
    Accessible.name: course.fullname

    background: Rectangle {
        color: card.down || card.hovered ? TeacherTheme.background : TeacherTheme.surface
        radius: TeacherTheme.cardRadius
        border.width: 1
        border.color: TeacherTheme.outlineLight
        KelmFocusRing {
            shown: card.visualFocus
            radius: TeacherTheme.cardRadius
            ringColor: TeacherTheme.focusRing
        }
    }

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMediumPlus
        Rectangle {
            Layout.preferredWidth: TeacherTheme.tileSize
            Layout.preferredHeight: TeacherTheme.tileSize
            radius: TeacherTheme.tileRadius
            color: TeacherTheme.primaryContainer
            TeacherIcon {
                anchors.centerIn: parent
                name: "book"
                color: TeacherTheme.primary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Text {
                Layout.fillWidth: true
                text: card.course.shortname
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                text: card.course.fullname
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
        }
        TeacherIcon {
            objectName: "courseChevron"
            visible: !card.togglable
            name: "chevron"
            color: TeacherTheme.secondaryText
        }
        ToolButton {
            id: star
            objectName: "courseStar"
            visible: card.togglable
            enabled: card.starEnabled
            focusPolicy: Qt.StrongFocus
            implicitWidth: TeacherTheme.iconButtonSize
            implicitHeight: TeacherTheme.iconButtonSize
            Accessible.name: card.favourite ? "Убрать из избранного" : "Добавить в избранное"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: card.favouriteToggled()
            TeacherToolTip {
                shown: (star.hovered || star.visualFocus) && star.visible
                text: star.Accessible.name
            }
            contentItem: TeacherIcon {
                name: card.favourite ? "star" : "starOutline"
                color: card.favourite ? TeacherTheme.primary : TeacherTheme.secondaryText
            }
            background: Rectangle {
                radius: height / 2
                color: star.hovered ? TeacherTheme.primaryContainer : "transparent"
                KelmFocusRing {
                    shown: star.visualFocus
                    radius: height / 2
                    ringColor: TeacherTheme.focusRing
                }
            }
        }
    }
}
