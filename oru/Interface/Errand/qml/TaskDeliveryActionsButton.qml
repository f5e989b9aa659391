import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Oru.Interface.Kit
import Oru.Interface.Errand

// The "Save or share" button beside a delivered file and its menu. The save
// dialog never blocks: its answer comes back to the model.
Item {
    id: root
    required property TaskDeliveryActionsModel actions

    implicitWidth: 44
    implicitHeight: 44
    width: 44
    height: 44
    opacity: KitControls.plainOpacity(area.pressed, root.enabled)

    KitIcon {
        anchors.centerIn: parent
        name: "ellipsis.circle"
        size: 18
        tint: KitPalette.action
    }
    MouseArea {
        id: area
        objectName: "deliveryActionsButton"
        anchors.fill: parent
        enabled: !root.actions.busy
        onClicked: root.openMenu()
    }
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: root.actions.accessibleLabel
    Accessible.onPressAction: root.openMenu()

    // Opens the menu under the button.
    function openMenu() {
        menu.popup(root, 0, root.height)
    }

    Menu {
        id: menu
        objectName: "deliveryActionsMenu"
        // The menus take the kit's colours, so they read in light and dark.
        font: KitType.brand(13, KitType.Regular)
        palette.window: KitPalette.kitControlBackground
        palette.base: KitPalette.kitControlBackground
        palette.light: KitPalette.kitControlBackground
        palette.windowText: KitPalette.kitLabel
        palette.text: KitPalette.kitLabel
        palette.buttonText: KitPalette.kitLabel
        palette.midlight: KitPalette.alpha(KitPalette.accent, 0.18)
        palette.mid: KitPalette.kitSeparator
        palette.dark: KitPalette.kitSeparator
        MenuItem {
            objectName: "deliverySave"
            text: "Save"
            icon.source: KitIcons.source("square.and.arrow.down", KitPalette.kitLabel, KitType.Regular)
            onTriggered: root.actions.save()
        }
        // Share needs the file's place; without one the entry is not there.
        Component.onCompleted: {
            if (!root.actions.shareShown)
                menu.removeMenu(shareMenu)
        }
        Menu {
            id: shareMenu
            objectName: "deliveryShare"
            title: "Share"
            font: KitType.brand(13, KitType.Regular)
        palette.window: KitPalette.kitControlBackground
            palette.base: KitPalette.kitControlBackground
            palette.light: KitPalette.kitControlBackground
            palette.windowText: KitPalette.kitLabel
            palette.text: KitPalette.kitLabel
            palette.buttonText: KitPalette.kitLabel
            palette.midlight: KitPalette.alpha(KitPalette.accent, 0.18)
            palette.mid: KitPalette.kitSeparator
            palette.dark: KitPalette.kitSeparator
            MenuItem {
                text: "Copy"
                icon.source: KitIcons.source("doc.on.doc", KitPalette.kitLabel, KitType.Regular)
                onTriggered: root.actions.shareCopy()
            }
            MenuItem {
                text: "Save As…"
                icon.source: KitIcons.source("square.and.arrow.down", KitPalette.kitLabel, KitType.Regular)
                onTriggered: root.actions.save()
            }
            MenuItem {
                text: "Show in File Manager"
                icon.source: KitIcons.source("folder", KitPalette.kitLabel, KitType.Regular)
                onTriggered: root.actions.shareShowInFolder()
            }
        }
        MenuItem {
            objectName: "deliveryPhotos"
            visible: root.actions.photosShown
            height: visible ? implicitHeight : 0
            text: root.actions.photosTitle
            icon.source: KitIcons.source("photo.on.rectangle", KitPalette.kitLabel, KitType.Regular)
            onTriggered: root.actions.saveToPhotos()
        }
    }

    FileDialog {
        id: saveDialog
        title: "Save"
        fileMode: FileDialog.SaveFile
        onAccepted: root.actions.saveTo(selectedFile)
    }
    Connections {
        target: root.actions
        function onSaveWanted(suggestedName: string) {
            saveDialog.currentFolder = root.actions.saveFolder
            saveDialog.selectedFile = root.actions.saveFolder + "/" + encodeURIComponent(suggestedName)
            saveDialog.open()
        }
    }
}
