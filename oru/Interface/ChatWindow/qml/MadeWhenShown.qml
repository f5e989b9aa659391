import QtQuick

// Holds an item read from its own file and made the first time it shows
// (most chats never show it), then kept: showing it again makes nothing,
// and hidden it takes no room in its column. `properties` are handed to
// the item as it is made.
Loader {
    id: holder
    property bool shown: false
    property url file
    property var properties: ({})

    visible: shown
    onShownChanged: make()
    Component.onCompleted: make()
    function make() {
        if (shown && status === Loader.Null)
            setSource(file, properties);
    }
}
