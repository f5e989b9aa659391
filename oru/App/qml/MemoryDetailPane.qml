import QtQuick
import Oru.Interface.Memory.Notes
import Oru.App

// Memory's detail column, read when Memory first shows.
MemoryDetail {
    required property ChatWindowHost windowHost
    objectName: "memoryDetail"
    anchors.fill: parent
    model: windowHost.memoryTab
}
