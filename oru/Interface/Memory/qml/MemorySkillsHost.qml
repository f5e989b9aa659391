pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Memory

// What wraps the Memory screens for the skills section: it presents what
// the section asks for through the skills model (the delete confirmation,
// the skill's sheet, the file chooser for an import) and keeps the list
// fresh while it is on screen. Put the Memory content inside it.
Item {
    id: root
    required property MemorySkillsHostModel host
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
    }

    // Popups open only once the host is in a window.
    readonly property bool placed: root.Window.window !== null
    // The window's popup layer is ready once this turn of the event loop ends.
    onPlacedChanged: presentSoon.restart()
    Timer {
        id: presentSoon
        interval: 0
        onTriggered: root.syncPresented()
    }
    Component.onCompleted: {
        root.host.shown = true;
        root.syncPresented();
    }
    Component.onDestruction: root.host.shown = false

    function syncPresented() {
        if (!root.placed)
            return;
        if (root.host.confirming) {
            if (!root.confirmation)
                root.confirmation = confirmationComponent.createObject(root);
            root.confirmation.open();
        } else if (root.confirmation) {
            root.confirmation.close();
        }
        if (root.host.sheet !== null) {
            if (!root.sheetPopup)
                root.sheetPopup = sheetComponent.createObject(root);
            root.sheetPopup.open();
        } else if (root.sheetPopup) {
            root.sheetPopup.close();
        }
        if (root.host.picking)
            root.openPicker();
    }
    // The file chooser is read from its own file the first time an import
    // asks for it: showing Memory loads no dialog module.
    function openPicker() {
        if (picker.status === Loader.Null)
            picker.setSource(Qt.resolvedUrl("SkillImportPicker.qml"), { host: root.host });
        else if (picker.item)
            (picker.item as SkillImportPicker).open();
    }

    Connections {
        target: root.host
        function onConfirmingChanged() {
            root.syncPresented();
        }
        function onSheetChanged() {
            root.syncPresented();
        }
        function onPickingChanged() {
            root.syncPresented();
        }
    }

    // The delete question and the skill's sheet are made the first time
    // they are asked for: popups made with the host would hold up the
    // Memory tab's first showing for what the person may never open.
    property SkillDeleteConfirmation confirmation: null
    property Popup sheetPopup: null

    Component {
        id: confirmationComponent
        SkillDeleteConfirmation {
            host: root.host
            anchors.centerIn: Overlay.overlay
            // Closing by any way but "Delete skill" keeps the skill.
            onClosed: root.host.cancelDelete()
        }
    }

    Component {
        id: sheetComponent
        Popup {
            id: sheetPopupItself
            modal: true
            anchors.centerIn: Overlay.overlay
            width: Math.max(520, Math.min(720, root.width - 40))
            height: Math.max(480, Math.min(720, root.height - 40))
            padding: 0
            closePolicy: Popup.CloseOnEscape
            onClosed: root.host.closeSheet()
            // The sheet's form exists only while a skill is open. A Repeater
            // makes it: this Qt's Loader refuses the file's bound components.
            contentItem: Item {
                // Each form keeps the sheet it was made for until it goes.
                Repeater {
                    model: root.host.sheet !== null ? [root.host.sheet] : []
                    delegate: SkillSheet {
                        required property MemorySkillsSheetModel modelData
                        width: sheetPopupItself.availableWidth
                        height: sheetPopupItself.availableHeight
                        sheet: modelData
                    }
                }
            }
        }
    }

    Loader {
        id: picker
    }
}
