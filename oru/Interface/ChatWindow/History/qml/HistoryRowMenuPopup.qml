import QtQuick
import QtQuick.Controls
import Oru.Interface.ChatWindow.History

// A history row's menu over the sidebar. The sidebar reads it from this file
// the first time a row asks for it (most launches never open one), then
// keeps it.
Popup {
    id: menuPopup
    required property HistorySidebarModel model

    objectName: "historyRowMenuPopup"
    // Takes the keyboard while open, so Escape closes it as it closes any
    // menu (without it the keys went to the list behind).
    focus: true
    property string itemId
    property var entries: []
    padding: 0
    background: Item {}
    Loader {
        id: rowMenu
        objectName: "historyRowMenu"
        source: Qt.resolvedUrl("HistoryRowMenu.qml")
    }
    Binding {
        target: rowMenu.item
        property: "entries"
        value: menuPopup.entries
    }
    Connections {
        target: rowMenu.item
        ignoreUnknownSignals: true
        function onChosen(kind: string) {
            menuPopup.close();
            menuPopup.model.chooseMenuEntry(menuPopup.itemId, kind);
        }
    }
}
