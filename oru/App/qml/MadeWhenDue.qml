import QtQuick

// Holds what is made the first time it is due (most launches never need it)
// and kept from then on, so a dialog closes as it always did and the
// window's first frame neither makes nor hides it. A dialog is no item, so
// the content is an item holding it; it is handed `subject` as its
// `modelData`, and is made only while there is a subject.
Item {
    id: holder
    property bool due: false
    property QtObject subject: null
    property Component content: null
    // Set once, the first time the content is due; never cleared.
    property bool made: false
    onDueChanged: if (due) made = true
    Component.onCompleted: if (due) made = true

    Repeater {
        model: holder.made && holder.subject ? [holder.subject] : []
        delegate: holder.content
    }
}
