import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The career office ("Центр карьеры"): the employment status and the specialties the
// student keeps in the cabinet. The header's button, F5 and pulling the list down reload
// the profile; while a write runs, the status and the add button wait for it. The add
// button opens "Добавить специальность" (Enter or Space from the keyboard).
Item {
    id: page
    objectName: "careerScreen"

    required property CareerController controller

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    // The content keeps a readable width on a wide window; the header lines up with it.
    readonly property real contentWidth: Math.min(width, 760)
    // How far the list must be pulled down before letting go reloads it.
    readonly property real pullDistance: 70

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Shortcut {
        sequences: [StandardKey.Refresh, "Ctrl+R"]
        enabled: page.visible
        onActivated: page.controller.reload()
    }

    KelmHero {
        id: hero
        objectName: "careerHero"
        z: 1
        width: parent.width
        label: "Трудоустройство"
        title: "Центр карьеры"
        topPadding: page.topInset + KelmMetrics.spaceXLarge
        leftPadding: (page.width - page.contentWidth) / 2 + KelmMetrics.heroPadding
        rightPadding: leftPadding
        action: Component {
            KelmHeroIconButton {
                objectName: "careerRefresh"
                tip: "Обновить"
                onClicked: page.controller.reload()
                CareerIcon {
                    anchors.centerIn: parent
                    name: "refresh"
                    color: KelmPalette.onBlue
                }
            }
        }
    }

    Item {
        id: body
        anchors.top: hero.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: page.contentWidth

        KelmBusyIndicator {
            objectName: "careerProgress"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            visible: page.controller.loadState === "loading"
            running: visible
        }

        // The load failed and nothing is saved: the message and a retry.
        Column {
            objectName: "careerError"
            anchors.centerIn: parent
            anchors.verticalCenterOffset: -page.bottomInset / 2
            width: parent.width - 2 * KelmMetrics.spaceHuge
            spacing: KelmMetrics.spaceMedium
            visible: page.controller.loadState === "error"

            CareerIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 44 // the failure's picture, larger than any icon token
                height: 44
                name: "cloud_off"
                color: KelmPalette.muted
            }
            Label {
                objectName: "careerErrorMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.controller.errorMessage
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyLarge
                wrapMode: Text.Wrap
            }
            KelmButton {
                id: retry
                objectName: "careerRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                kind: "outlined"
                text: "Повторить"
                leftPadding: KelmMetrics.spaceLarge + KelmMetrics.smallIconSize + KelmMetrics.spaceSmall
                onClicked: page.controller.reload()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                CareerIcon {
                    x: KelmMetrics.spaceLarge
                    anchors.verticalCenter: parent.verticalCenter
                    width: KelmMetrics.smallIconSize
                    height: KelmMetrics.smallIconSize
                    name: "refresh"
                    color: KelmPalette.blueText
                }
            }
        }

        Flickable {
            id: list
            objectName: "careerList"
            anchors.fill: parent
            visible: page.controller.loadState === "data"
            clip: true
            contentWidth: width
            contentHeight: content.implicitHeight + page.bottomInset
            boundsBehavior: Flickable.DragOverBounds
            ScrollBar.vertical: ScrollBar {}

            property bool pulledFar: false
            onVerticalOvershootChanged: {
                if (dragging && verticalOvershoot < -page.pullDistance)
                    pulledFar = true
            }
            // Letting go starts the reload; the list does not wait for it.
            onDraggingChanged: {
                if (!dragging && pulledFar) {
                    pulledFar = false
                    page.controller.reload()
                }
            }

            ColumnLayout {
                id: content
                x: KelmMetrics.spaceLarge
                width: list.width - 2 * KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceSmall

                Label {
                    objectName: "careerEmploymentHeading"
                    Layout.topMargin: KelmMetrics.spaceXLarge
                    Layout.leftMargin: KelmMetrics.heroPadding - KelmMetrics.spaceLarge
                    text: "Занятость"
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                }
                Label {
                    objectName: "careerStatusLabel"
                    Layout.topMargin: KelmMetrics.spaceXSmall
                    Layout.leftMargin: KelmMetrics.heroPadding - KelmMetrics.spaceLarge
                    text: "Мой статус"
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                }
                KelmComboBox {
                    id: statusBox
                    objectName: "careerStatus"
                    Layout.fillWidth: true
                    model: page.controller.statusChoices
                    currentIndex: page.controller.statusIndex
                    displayText: currentIndex < 0 ? "" : currentText
                    enabled: !page.controller.saving
                    Accessible.name: "Мой статус"
                    onActivated: index => page.controller.saveStatus(index + 1)
                    KelmFocusRing {
                        shown: parent.visualFocus
                    }
                    // A choice shows at once; the answered profile (or, after a refusal, the
                    // one shown before) sets it again.
                    Connections {
                        target: page.controller
                        function onProfileChanged() {
                            statusBox.currentIndex = page.controller.statusIndex
                        }
                        function onSavingChanged() {
                            if (!page.controller.saving)
                                statusBox.currentIndex = page.controller.statusIndex
                        }
                    }
                }

                RowLayout {
                    Layout.topMargin: KelmMetrics.spaceLarge
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceSmall
                    Label {
                        objectName: "careerSpecialtiesHeading"
                        Layout.fillWidth: true
                        Layout.leftMargin: KelmMetrics.heroPadding - KelmMetrics.spaceLarge
                        text: "Мои специальности"
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.titleMedium
                        wrapMode: Text.Wrap
                    }
                    AbstractButton {
                        id: addButton
                        objectName: "careerAdd"
                        implicitWidth: KelmMetrics.controlHeight
                        implicitHeight: KelmMetrics.controlHeight
                        enabled: !page.controller.saving
                        focusPolicy: Qt.StrongFocus
                        Accessible.name: "Добавить"
                        ToolTip.text: "Добавить"
                        ToolTip.visible: hovered || visualFocus
                        ToolTip.delay: 500
                        onClicked: addDialog.open()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                        background: Rectangle {
                            radius: height / 2
                            color: KelmPalette.blueText
                            opacity: addButton.down ? 0.16 : addButton.hovered ? 0.08 : 0
                        }
                        contentItem: Item {
                            CareerIcon {
                                anchors.centerIn: parent
                                name: "add"
                                color: KelmPalette.blueText
                                opacity: addButton.enabled ? 1 : 0.38
                            }
                            KelmFocusRing {
                                shown: addButton.visualFocus
                                gap: 0
                                radius: height / 2
                            }
                        }
                    }
                }

                Label {
                    objectName: "careerEmpty"
                    Layout.fillWidth: true
                    Layout.leftMargin: KelmMetrics.heroPadding - KelmMetrics.spaceLarge
                    visible: page.controller.specialties.length === 0
                    text: "Специальности пока не добавлены."
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodyMedium
                    wrapMode: Text.Wrap
                }

                Repeater {
                    model: page.controller.specialties
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        required property int index
                        objectName: "careerSpecialty" + index
                        Layout.fillWidth: true
                        implicitHeight: cardRow.implicitHeight + 2 * KelmMetrics.spaceMedium
                        radius: KelmMetrics.radiusCard
                        color: KelmPalette.surface

                        RowLayout {
                            id: cardRow
                            anchors.fill: parent
                            anchors.leftMargin: KelmMetrics.spaceLarge
                            anchors.rightMargin: KelmMetrics.spaceLarge
                            anchors.topMargin: KelmMetrics.spaceMedium
                            anchors.bottomMargin: KelmMetrics.spaceMedium
                            spacing: KelmMetrics.spaceMedium

                            Rectangle {
                                Layout.alignment: Qt.AlignVCenter
                                implicitWidth: KelmMetrics.compactControlHeight
                                implicitHeight: KelmMetrics.compactControlHeight
                                radius: height / 2
                                color: KelmPalette.blueSoft
                                CareerIcon {
                                    anchors.centerIn: parent
                                    width: KelmMetrics.smallIconSize
                                    height: KelmMetrics.smallIconSize
                                    name: "work"
                                    color: KelmPalette.blueText
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceHairline
                                Label {
                                    objectName: "specialtyName"
                                    Layout.fillWidth: true
                                    text: card.modelData.name
                                    color: KelmPalette.ink
                                    font: KelmTheme.fonts.titleSmall
                                    wrapMode: Text.Wrap
                                }
                                Label {
                                    objectName: "specialtyCategory"
                                    Layout.fillWidth: true
                                    text: card.modelData.category
                                    color: KelmPalette.muted
                                    font: KelmTheme.fonts.bodyMedium
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    CareerAddDialog {
        id: addDialog
        categories: page.controller.categoryChoices
        maxLength: page.controller.maxNameLength
        onSubmitted: (category, name) => page.controller.addSpecialty(category, name)
    }
}
