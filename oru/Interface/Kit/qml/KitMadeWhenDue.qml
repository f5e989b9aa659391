import QtQuick

// Holds an item read from its own file and made the first time it is due
// (most windows and rows never need it), then kept: due again, it makes
// nothing. `file` is resolved by whoever names it (Qt.resolvedUrl), since a
// name left bare would be looked for beside this holder. `properties` are
// handed to the item as it is made.
// Until it is made the holder is an empty item. With `hiddenWhileNotDue`
// it takes no room in its column whenever it is not due; without, it keeps
// its place and the item hides itself, so a fade it runs as it goes still
// plays and the column is laid out as when the item was always made.
Loader {
    id: holder
    property bool due: false
    property bool hiddenWhileNotDue: false
    property url file
    property var properties: ({})

    visible: due || !hiddenWhileNotDue
    onDueChanged: make()
    Component.onCompleted: make()
    function make() {
        if (due && status === Loader.Null)
            setSource(file, properties);
    }
}
