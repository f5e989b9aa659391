import QtQuick

// The memory cards under a finished answer. (Drawn by the card views; empty
// until they land.)
Item {
    property var message
    implicitHeight: 0
}
