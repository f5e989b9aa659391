import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// Where the approval card of the waiting step goes.
Item {
    id: root
    required property TaskScreenBody body
    implicitHeight: 1
}
