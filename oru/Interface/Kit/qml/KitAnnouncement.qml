import QtQuick

// Tells screen readers a short text without drawing anything (a bare Item
// has nothing to draw): an alert that becomes shown each time there is
// something to say, which screen readers speak as it appears. Setting `text`
// says it; say() says a text again even when it has not changed.
Item {
    id: root
    property string text
    width: 1
    height: 1
    visible: false
    Accessible.role: Accessible.AlertMessage
    Accessible.ignored: !root.visible

    function say(spoken: string) {
        root.visible = false
        // Named before it shows, so what appears already carries its text.
        root.Accessible.name = spoken
        root.visible = spoken.length > 0
    }
    onTextChanged: say(root.text)
}
