import QtQuick

// Holds what is made the first time it is due (most launches never need it)
// and kept from then on, so a dialog closes as it always did and the
// window's first frame neither makes nor hides it. The content is read from
// its own file (`file`) only then, so the window's types do not include it
// (a dialog's pull in the controls' dialog and button box). A dialog is no
// item, so the content is an item holding it; it is handed `subject` as its
// `modelData`, and is made only while there is a subject (made again for
// another one).
Loader {
    id: holder
    property bool due: false
    property QtObject subject: null
    property url file
    // Set once, the first time the content is due; never cleared.
    property bool made: false
    onDueChanged: if (due) made = true
    onMadeChanged: sync()
    onSubjectChanged: {
        source = "";
        sync();
    }
    Component.onCompleted: {
        if (due)
            made = true;
        sync();
    }
    function sync() {
        if (made && subject && status === Loader.Null)
            setSource(file, { modelData: subject });
    }
}
