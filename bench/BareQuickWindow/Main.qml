import QtQuick

// A window of the main window's size with a card and a line of text: what
// any Qt Quick program draws first.
Window {
    width: 960
    height: 680
    visible: false
    color: "#f5f3ef"
    title: "Bare Qt Quick window"

    Rectangle {
        anchors.centerIn: parent
        width: 360
        height: 120
        radius: 10
        color: "#ffffff"
        border.color: "#d9d4cc"

        Text {
            anchors.centerIn: parent
            text: "A bare Qt Quick window"
            font.pixelSize: 18
            color: "#222222"
        }
    }
}
