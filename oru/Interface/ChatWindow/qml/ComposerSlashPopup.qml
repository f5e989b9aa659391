import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The host of the slash popup above the ask field: the kit's popup of skills
// and the Memory switch, shown while the composer says so, narrowed by the
// command being typed. It fades in while rising from the bottom edge.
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
        sourceComponent: KitCommandPopup {
            opacity: 0
            y: 8
            Component.onCompleted: { opacity = 1; y = 0 }
            Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
            Behavior on y { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
        }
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
