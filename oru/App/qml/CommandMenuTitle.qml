import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.App

// A menu's title in the menu bar. Its commands' keys are the actions it
// holds, there from the window's start; the menu itself, a popup with its
// list and rows, is read from its own file and made the first time the bar
// brings the title up (clicked, or reached from another open menu). Most
// launches never open a menu.
KitMenuBarItem {
    id: heading
    // The menu's commands, in order.
    property list<CommandAction> actions
    // The object name the menu is made with.
    property string menuName

    // The bar highlights a title before it opens the title's menu, so the
    // menu made here is the one the bar opens.
    onHighlightedChanged: if (highlighted) heading.makeMenu()

    // Makes the menu once, inside the title, where the bar places its menus:
    // it takes the title's font and colours as it is made.
    function makeMenu() {
        if (heading.menu)
            return;
        const kind = Qt.createComponent(Qt.resolvedUrl("CommandMenu.qml"));
        heading.menu = kind.createObject(heading, { objectName: heading.menuName, title: heading.text,
                                                    actions: heading.actions }) as T.Menu;
        // The bar follows a title's menu (its closing ends the bar's open
        // state) from when the title joins it: the title joins again, in its
        // place, now with its menu. Otherwise the first click after the menu
        // closed by itself (a command chosen, Escape) would open nothing.
        const bar = heading.menuBar;
        if (!bar)
            return;
        for (let at = 0; at < bar.count; ++at) {
            if (bar.itemAt(at) === heading) {
                bar.takeItem(at);
                bar.insertItem(at, heading);
                return;
            }
        }
    }
}
