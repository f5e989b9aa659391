pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.ChatWindow.Rows

// The files of linked folders an answer drew on, in a row that scrolls
// sideways; a chip opens its file.
Flickable {
    id: root
    required property MessageRowModel row
    height: localChips.implicitHeight
    contentWidth: localChips.implicitWidth
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    Accessible.name: qsTr("Local sources")
    Row {
        id: localChips
        spacing: 6
        Repeater {
            model: root.row.localSourceChips
            delegate: SourceLocalChip {
                required property var modelData
                required property int index
                chip: modelData
                onClicked: root.row.openLocalSource(index)
            }
        }
    }
}
