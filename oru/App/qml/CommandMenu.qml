import QtQuick
import QtQuick.Controls

// A menu of commands, as wide as its widest command with its shortcut.
Menu {
    id: menu
    width: {
        let widest = menu.implicitWidth;
        for (let i = 0; i < menu.count; ++i) {
            const item = menu.itemAt(i);
            if (item)
                widest = Math.max(widest, item.implicitWidth + menu.leftPadding + menu.rightPadding);
        }
        return widest;
    }
}
