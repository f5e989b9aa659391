import QtQuick

// Holds an item read from its own file and made the first time it is due,
// then kept (a fade it runs as it goes still plays). Until then it is an
// empty item: it keeps its place in a column, so the row is laid out as when
// the item was always made and showed nothing. `properties` are handed to
// the item as it is made.
Loader {
    id: holder
    property bool due: false
    property url file
    property var properties: ({})

    onDueChanged: make()
    Component.onCompleted: make()
    function make() {
        if (due && status === Loader.Null)
            setSource(file, properties);
    }
}
