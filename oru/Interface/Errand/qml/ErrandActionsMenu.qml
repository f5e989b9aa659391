pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Errand

// The "Errand actions" button and its menu, with the alerts the menu's items
// open: the delete confirmation, the Remember line, and the rename field
// with its "Not saved" follow-up.
Item {
    id: root
    required property TaskActionsMenu actions
    // Opens the menu (the button does this too).
    property bool open: false

    implicitWidth: button.width
    implicitHeight: button.height

    KitCircleButton {
        id: button
        objectName: "actionsButton"
        symbol: "ellipsis.circle"
        label: root.actions.tooltip
        fill: "transparent"
        Accessible.name: root.actions.label
        onActivated: menu.open()
    }

    Popup {
        id: menu
        objectName: "actionsMenu"
        y: button.height
        x: button.width - width
        padding: 6
        visible: root.open
        background: Rectangle {
            radius: 10
            color: KitPalette.kitControlBackground
            border.color: KitPalette.kitSeparator
            border.width: 1
        }
        contentItem: ErrandActionsList {
            actions: root.actions
            onChosen: menu.close()
        }
    }

    ErrandActionsAlert {
        objectName: "deleteConfirmation"
        shown: root.actions.confirmDelete
        heading: root.actions.deleteTitle
        message: root.actions.deleteMessage
        primaryLabel: "Delete Errand"
        primaryDestructive: true
        secondaryLabel: "Cancel"
        onPrimary: root.actions.confirmDeleteNow()
        onSecondary: root.actions.cancelDelete()
    }

    ErrandActionsAlert {
        objectName: "rememberAlert"
        shown: root.actions.rememberShown
        heading: "Remember"
        message: root.actions.rememberLine
        primaryLabel: "OK"
        onPrimary: root.actions.dismissRemember()
        onSecondary: root.actions.dismissRemember()
    }

    ErrandRenameField {
        rename: root.actions.rename
    }
}
