import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The create-achievement form: direction, name, the scan, criterion and sub-criterion,
// the coefficient with its score preview, the event's date and "Отправить на проверку".
// Fields are checked only when sent. The fields stay editable while the form sends: the
// submission works on the values it started with. The page closes with true once the
// work exists on the server.
Item {
    id: page
    objectName: "createAchievementScreen"

    required property CreateAchievementController controller

    // The content keeps a readable width on a wide window.
    readonly property real contentWidth: Math.min(width, 720)

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Loader {
        anchors.fill: parent
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage {
            title: "Добавить достижение"
        }
    }

    component FieldLabel: Label {
        width: parent ? parent.width : 0
        topPadding: KelmMetrics.spaceMedium
        bottomPadding: KelmMetrics.spaceTiny
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBody
        font.weight: 700
        wrapMode: Text.Wrap
    }

    component FieldError: Label {
        property string message
        width: parent ? parent.width : 0
        visible: message !== ""
        text: message
        topPadding: KelmMetrics.spaceTiny
        color: KelmTheme.current.scheme.error
        font: KelmTheme.fonts.bodySmall
        wrapMode: Text.Wrap
    }

    // A drop-down that follows the controller's choice, also when its list is replaced.
    component Choice: KelmComboBox {
        id: choice
        property string hint
        property int chosen: -1
        function follow() {
            if (currentIndex !== chosen)
                currentIndex = chosen
        }
        onChosenChanged: follow()
        onCountChanged: follow()
        onModelChanged: Qt.callLater(choice.follow)
        Component.onCompleted: follow()
        width: parent ? parent.width : 0
        textRole: "name"
        displayText: currentIndex < 0 ? hint : currentText
        contentItem: Label {
            leftPadding: KelmMetrics.spaceLarge
            rightPadding: KelmMetrics.spaceSmall
            text: parent.displayText
            color: parent.currentIndex < 0 ? KelmPalette.muted : KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBody
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        KelmFocusRing {
            shown: parent.visualFocus
        }
    }

    Component {
        id: content

        Item {
            RowLayout {
                id: header
                anchors.top: parent.top
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.contentWidth - KelmMetrics.spaceSmall - KelmMetrics.spaceLarge
                anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                spacing: KelmMetrics.spaceTiny

                KelmButton {
                    objectName: "backButton"
                    text: "Назад"
                    kind: "text"
                    onClicked: page.StackView.view.backRequested()
                }
                Label {
                    objectName: "createTitle"
                    Layout.fillWidth: true
                    text: "Добавить достижение"
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                    elide: Text.ElideRight
                }
            }

            Item {
                id: body
                anchors.top: header.bottom
                anchors.topMargin: KelmMetrics.spaceSmall
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom

                KelmBusyIndicator {
                    objectName: "dictionaryProgress"
                    anchors.centerIn: parent
                    visible: page.controller.status === "loading"
                    running: visible
                }

                Column {
                    objectName: "dictionaryError"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 48, 480)
                    visible: page.controller.status === "error"
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        objectName: "dictionaryErrorText"
                        width: parent.width
                        text: page.controller.loadError
                        horizontalAlignment: Text.AlignHCenter
                        color: KelmPalette.red
                        font: KelmTheme.fonts.bodyLarge
                        wrapMode: Text.Wrap
                    }
                    KelmButton {
                        objectName: "retryButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Повторить"
                        onClicked: page.controller.retry()
                        Keys.onReturnPressed: clicked()
                        Keys.onEnterPressed: clicked()
                    }
                }

                Flickable {
                    id: flick
                    objectName: "achievementForm"
                    anchors.fill: parent
                    visible: page.controller.status === "form"
                    contentWidth: width
                    contentHeight: form.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: ScrollBar {}

                    Column {
                        id: form
                        x: (flick.width - width) / 2
                        width: page.contentWidth - 2 * KelmMetrics.spaceLarge
                        bottomPadding: KelmMetrics.spaceHuge

                        FieldLabel { text: "Направление деятельности *" }
                        Choice {
                            objectName: "directionBox"
                            model: page.controller.directions
                            chosen: page.controller.directionIndex
                            hint: "Выберите направление"
                            Accessible.name: "Направление деятельности"
                            onActivated: index => page.controller.chooseDirection(index)
                            onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                        }
                        FieldError { objectName: "directionError"; message: page.controller.errors.direction || "" }

                        FieldLabel { text: "Название мероприятия (работы) *" }
                        KelmTextField {
                            objectName: "nameField"
                            width: parent.width
                            text: page.controller.name
                            placeholderText: "Например: День открытых дверей"
                            Accessible.name: "Название мероприятия"
                            onTextEdited: page.controller.setName(text)
                            onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                        }
                        FieldError { objectName: "nameError"; message: page.controller.errors.name || "" }

                        FieldLabel { text: "Сканированная копия (PDF) *" }
                        PortfolioFileCard {
                            objectName: "scanCard"
                            width: parent.width
                            fileName: page.controller.fileName
                            fileSize: page.controller.fileSize
                            busy: page.controller.submitting
                            progress: page.controller.progress
                            progressLabel: page.controller.progressMessage
                            onPick: page.controller.submitting ? null : function() { page.controller.pickFile() }
                            onRemove: page.controller.submitting ? null : function() { page.controller.removeFile() }
                        }

                        FieldLabel { text: "Критерий *" }
                        Choice {
                            objectName: "criterionBox"
                            model: page.controller.criteria
                            chosen: page.controller.criterionIndex
                            hint: page.controller.criteria.length === 0 ? "Сначала выберите направление"
                                                                         : "Выберите критерий"
                            Accessible.name: "Критерий"
                            onActivated: index => page.controller.chooseCriterion(index)
                            onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                        }
                        FieldError { objectName: "criterionError"; message: page.controller.errors.criterion || "" }

                        FieldLabel { text: "Подкритерий *" }
                        Choice {
                            objectName: "subCriterionBox"
                            model: page.controller.subCriteria
                            chosen: page.controller.subCriterionIndex
                            hint: page.controller.subCriteria.length === 0 ? "Сначала выберите критерий"
                                                                            : "Выберите подкритерий"
                            Accessible.name: "Подкритерий"
                            onActivated: index => page.controller.chooseSubCriterion(index)
                            onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                        }
                        FieldError { objectName: "subCriterionError"; message: page.controller.errors.subCriterion || "" }

                        Column {
                            objectName: "coefficientBlock"
                            width: parent.width
                            visible: page.controller.subCriterionIndex >= 0

                            FieldLabel { text: "Коэффициент *" }
                            KelmTextField {
                                objectName: "coefficientField"
                                width: parent.width
                                text: page.controller.coefficientText
                                placeholderText: "Например: 1,0 или 3,4"
                                inputMethodHints: Qt.ImhFormattedNumbersOnly
                                Accessible.name: "Коэффициент"
                                onTextEdited: page.controller.setCoefficient(text)
                                onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                            }
                            FieldError {
                                objectName: "coefficientError"
                                message: page.controller.errors.coefficient || ""
                            }
                            Item { width: 1; height: KelmMetrics.spaceSmall }
                            Rectangle {
                                width: parent.width
                                implicitHeight: previewRow.implicitHeight + 2 * KelmMetrics.spaceSmallPlus
                                radius: KelmMetrics.radiusMedium
                                color: KelmPalette.blueSoft
                                RowLayout {
                                    id: previewRow
                                    x: KelmMetrics.spaceSmallPlus
                                    y: KelmMetrics.spaceSmallPlus
                                    width: parent.width - 2 * KelmMetrics.spaceSmallPlus
                                    spacing: KelmMetrics.spaceSmall
                                    PortfolioIcon {
                                        Layout.alignment: Qt.AlignTop
                                        name: "sum"
                                        color: KelmPalette.blueText
                                    }
                                    Label {
                                        objectName: "scorePreview"
                                        Layout.fillWidth: true
                                        text: page.controller.scorePreview
                                        color: KelmPalette.blueText
                                        font.pixelSize: KelmMetrics.fontBody
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }

                        FieldLabel { text: "Дата мероприятия *" }
                        KelmButton {
                            id: dateButton
                            objectName: "dateButton"
                            kind: "outlined"
                            text: page.controller.eventDate !== "" ? page.controller.eventDate : "Выбрать дату"
                            leftPadding: KelmMetrics.spaceLarge + KelmMetrics.iconSize + KelmMetrics.spaceSmall
                            onClicked: {
                                datePicker.openAt(page.controller.pickerStart(), page.controller.firstPickable(),
                                                  page.controller.lastPickable())
                            }
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                            PortfolioIcon {
                                x: KelmMetrics.spaceLarge
                                anchors.verticalCenter: parent.verticalCenter
                                name: "event"
                                color: KelmPalette.blueText
                            }
                        }
                        Label {
                            objectName: "validUntil"
                            visible: page.controller.validUntil !== ""
                            width: parent.width
                            topPadding: KelmMetrics.spaceTiny
                            text: "Действует до: " + page.controller.validUntil
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontLabel
                        }

                        Item { width: 1; height: KelmMetrics.spaceXLarge }
                        KelmButton {
                            id: submitButton
                            objectName: "submitButton"
                            width: parent.width
                            text: "Отправить на проверку"
                            busy: page.controller.submitting
                            busyText: "Отправка..."
                            enabled: !page.controller.submitting
                            onClicked: page.controller.submit()
                            Keys.onReturnPressed: clicked()
                            Keys.onEnterPressed: clicked()
                            onActiveFocusChanged: if (activeFocus) page.ensureVisible(flick, this)
                            PortfolioIcon {
                                visible: !page.controller.submitting
                                anchors.verticalCenter: parent.verticalCenter
                                x: (parent.width - parent.contentItem.implicitWidth) / 2 - width - KelmMetrics.spaceSmall
                                name: "send"
                                color: KelmPalette.onBlue
                            }
                        }
                    }
                }
            }

            KelmDatePicker {
                id: datePicker
                objectName: "eventDatePicker"
                parent: Overlay.overlay
                hint: "Дата мероприятия"
                onPicked: (y, m, d) => page.controller.setDate(y, m, d)
            }
        }
    }

    function ensureVisible(flick, item) {
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top - KelmMetrics.spaceXLarge)
        else if (top + item.height > flick.contentY + flick.height)
            flick.contentY = Math.min(top + item.height - flick.height + KelmMetrics.spaceLarge,
                                      flick.contentHeight - flick.height)
    }

    Connections {
        target: page.controller
        function onUploadFailed(text) {
            uploadNotice.text = text
            uploadNotice.open()
        }
    }

    KelmDialog {
        id: uploadNotice
        objectName: "uploadFailedDialog"
        parent: Overlay.overlay
        property string text
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 420)
        closePolicy: Popup.CloseOnEscape
        focus: true
        title: "Файл не загружен"
        onOpened: understood.forceActiveFocus(Qt.TabFocusReason)
        onClosed: page.controller.uploadNoticeClosed()

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Label {
                objectName: "uploadFailedText"
                Layout.fillWidth: true
                Layout.preferredWidth: uploadNotice.availableWidth
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                text: uploadNotice.text
            }
            KelmButton {
                id: understood
                objectName: "uploadFailedOk"
                Layout.alignment: Qt.AlignRight
                text: "Понятно"
                onClicked: uploadNotice.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
