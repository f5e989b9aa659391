import QtQuick

// The line under an answer that tells which notes and earlier conversations
// it used. (Drawn by the used-line view; empty until it lands.)
Item {
    property var message
    implicitHeight: 0
}
