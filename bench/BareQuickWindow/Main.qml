import QtQuick
import QtQuick.Controls

// A window of the main window's size with a card, a line of text and one
// button: what any Qt Quick program with Controls draws first.
Window {
    width: 960
    height: 680
    visible: false
    color: "#f5f3ef"
    title: "Bare Qt Quick window"

    Rectangle {
        anchors.centerIn: parent
        width: 360
        height: 160
        radius: 10
        color: "#ffffff"
        border.color: "#d9d4cc"

        Column {
            anchors.centerIn: parent
            spacing: 12

            Text {
                text: "A bare Qt Quick window"
                font.pixelSize: 18
                color: "#222222"
            }
            Button {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "A button"
            }
        }
    }
}
