pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Pictures

// The picture viewer sheet: a top bar (Close, the stepper, the note, Save and
// Share) over the picture on black. The model decides; this view lays out,
// opens the save dialog and the share menu it asks for, and reports back.
// `dismiss` asks the presenter to close the sheet.
Rectangle {
    id: root
    property Message message
    property int startIndex: 0
    property bool reduceMotion: false
    readonly property ImageViewer viewer: viewerModel
    signal dismiss()

    implicitWidth: 960
    implicitHeight: 720
    color: KitPalette.sheet
    focus: true

    ImageViewer {
        id: viewerModel
        message: root.message
        startIndex: root.startIndex
        onSavePanelRequested: (suggestedName, nameFilters) => {
            saveDialog.nameFilters = nameFilters;
            saveDialog.selectedFile = viewerModel.saveFolder + "/" + encodeURIComponent(suggestedName);
            saveDialog.open();
        }
        onSharePickerRequested: shareMenu.popup(shareButton, 0, shareButton.height)
    }
    Component.onDestruction: viewerModel.closed()

    Keys.onLeftPressed: (event) => { event.accepted = viewerModel.step(-1); }
    Keys.onRightPressed: (event) => { event.accepted = viewerModel.step(1); }
    Keys.onEscapePressed: root.dismiss()
    Shortcut {
        sequence: "Ctrl+S"
        onActivated: viewerModel.save()
    }

    // A text button of the top bar.
    component BarButton: Item {
        id: button
        property string title
        property string label: title
        signal activated()
        implicitWidth: caption.implicitWidth + 24
        implicitHeight: caption.implicitHeight + 12
        opacity: enabled ? KitControls.plainOpacity(area.pressed, true) : 0.4
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: KitPalette.surface
            border.width: 1
            border.color: KitPalette.line
        }
        Text {
            id: caption
            anchors.centerIn: parent
            text: button.title
            font: KitType.brand(13, KitType.Medium)
            color: KitPalette.ink
        }
        MouseArea {
            id: area
            anchors.fill: parent
            enabled: button.enabled
            onClicked: button.activated()
        }
        Accessible.role: Accessible.Button
        Accessible.name: button.label
        Accessible.onPressAction: if (button.enabled) button.activated()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            spacing: 12

            BarButton {
                title: qsTr("Close")
                onActivated: root.dismiss()
            }
            RowLayout {
                visible: viewerModel.showsStepper
                spacing: 4
                KitCircleButton {
                    symbol: "chevron.left"
                    label: qsTr("Previous picture")
                    size: 26
                    enabled: viewerModel.canStepBack
                    onActivated: viewerModel.step(-1)
                }
                Text {
                    text: viewerModel.counterText
                    font: KitType.brand(12, KitType.Regular)
                    color: KitPalette.inkMuted
                }
                KitCircleButton {
                    symbol: "chevron.right"
                    label: qsTr("Next picture")
                    size: 26
                    enabled: viewerModel.canStepForward
                    onActivated: viewerModel.step(1)
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                visible: viewerModel.note.length > 0
                text: viewerModel.note
                font: KitType.brand(12, KitType.Regular)
                color: KitPalette.inkMuted
                elide: Text.ElideRight
                Layout.maximumWidth: root.width / 2
            }
            BusyIndicator {
                visible: viewerModel.composing
                running: viewerModel.composing
                implicitWidth: 22
                implicitHeight: 22
                Accessible.name: qsTr("Preparing the comparison")
            }
            BarButton {
                title: viewerModel.saveTitle
                label: viewerModel.saveLabel
                enabled: viewerModel.canSave
                onActivated: viewerModel.save()
            }
            BarButton {
                id: shareButton
                title: viewerModel.shareTitle
                enabled: viewerModel.canShare
                onActivated: viewerModel.share()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: KitPalette.line
        }

        Rectangle {
            id: pictureArea
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "black"
            clip: true

            // A new identity for every position: zoom and pan start afresh.
            Repeater {
                model: viewerModel.currentImage ? [viewerModel.index] : []
                delegate: ZoomablePicture {
                    required property int modelData
                    width: pictureArea.width
                    height: pictureArea.height
                    picture: viewerModel.currentImage
                    reduceMotion: root.reduceMotion
                    Accessible.name: viewerModel.pictureLabel
                }
            }

            // The band lies over the unzoomed, fitted picture.
            Item {
                readonly property rect fitted: viewerModel.currentImage
                    ? CaptionBands.fittedRect(pictureArea.width, pictureArea.height,
                                              viewerModel.currentImage.pixelSize.width,
                                              viewerModel.currentImage.pixelSize.height)
                    : Qt.rect(0, 0, 0, 0)
                x: fitted.x
                y: fitted.y
                width: fitted.width
                height: fitted.height
                clip: true
                visible: viewerModel.currentImage !== null
                CaptionBand {
                    text: viewerModel.bandText
                    panelWidth: parent.width
                    panelHeight: parent.height
                    textSize: 13
                }
            }

            Text {
                anchors.centerIn: parent
                visible: viewerModel.currentImage === null
                text: viewerModel.unreadableText
                font: KitType.brand(14, KitType.Regular)
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }
    }

    FileDialog {
        id: saveDialog
        title: qsTr("Save")
        fileMode: FileDialog.SaveFile
        currentFolder: viewerModel.saveFolder
        onAccepted: viewerModel.savePanelClosed(true, selectedFile)
        onRejected: viewerModel.savePanelClosed(false, "")
    }

    Menu {
        id: shareMenu
        MenuItem {
            text: viewerModel.copyTitle
            onTriggered: viewerModel.copySharedPicture()
        }
        MenuItem {
            text: viewerModel.showInFolderTitle
            onTriggered: viewerModel.showSharedPictureInFolder()
        }
    }
}
