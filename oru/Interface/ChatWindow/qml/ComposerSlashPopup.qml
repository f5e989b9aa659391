import QtQuick
import Oru.Interface.ChatWindow

// The host of the slash popup above the ask field: the kit's popup of skills
// and the Memory switch, shown while the composer says so, narrowed by the
// command being typed. The popup is read from its own file the first time
// it shows (most chats never show it), so a chat opened reads neither the
// popup nor the glass it is drawn on.
Item {
    id: root
    required property ChatViewModel view
    readonly property ComposerSlash slash: view.composer.slash

    implicitHeight: loader.active && loader.item ? (loader.item as Item).implicitHeight : 0
    height: implicitHeight
    visible: loader.active

    Loader {
        id: loader
        width: root.width
        active: root.slash.popupShown
        source: Qt.resolvedUrl("ComposerSlashPopupRise.qml")
    }
    Binding {
        target: loader.item
        property: "filter"
        value: root.slash.popupFilter
    }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onInsert(slug: string) { root.slash.insert(slug) }
    }
}
