import QtQuick
import QtQuick.Controls
import Oru.App

// A menu of commands, as wide as its widest command with its shortcut. Its
// title in the menu bar makes it when it first opens, and its rows are made
// as it shows; the commands' keys are their actions', which the title holds
// from the start.
Menu {
    id: menu
    // The menu's commands, in order.
    property list<CommandAction> actions
    property bool made: false

    width: {
        let widest = menu.implicitWidth;
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i);
            if (item)
                widest = Math.max(widest, item.implicitWidth + menu.leftPadding + menu.rightPadding);
        }
        return widest;
    }

    onAboutToShow: menu.makeRows()

    // Makes the rows once; their files are read only then.
    function makeRows() {
        if (menu.made)
            return;
        menu.made = true;
        const row = Qt.createComponent(Qt.resolvedUrl("CommandMenuItem.qml"));
        const line = Qt.createComponent(Qt.resolvedUrl("CommandMenuLine.qml"));
        // Made inside the menu's list, which holds them (made in the menu
        // itself, no item would hold them until they were added).
        for (let i = 0; i < menu.actions.length; ++i) {
            const action = menu.actions[i];
            if (action.lineMayComeBefore)
                menu.addItem(line.createObject(menu.contentItem, { command: action.command }));
            menu.addItem(row.createObject(menu.contentItem, { entry: action, objectName: action.rowName }));
        }
    }
}
