import QtQuick

// Turns `shown` on, for good, the first time `item` is visible and still
// visible once the change under way has ended. A list's rows and its flags
// change one after the other, so an item can be visible for an instant in
// between (no frame draws it then) without being wanted; what is made the
// first time it shows (a section under a long list) waits for this instead.
QtObject {
    id: latch
    property Item item: null
    property bool shown: false

    function check() {
        if (!latch.shown && latch.item && latch.item.visible)
            latch.settled.restart();
    }
    property Timer settled: Timer {
        interval: 0
        onTriggered: latch.shown = latch.shown || (latch.item !== null && latch.item.visible)
    }
    onItemChanged: latch.check()
    property Connections watch: Connections {
        target: latch.item
        function onVisibleChanged() {
            latch.check();
        }
    }
    Component.onCompleted: latch.check()
}
