import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// Where the strip of the errand's steps goes.
Item {
    id: root
    required property TaskScreenBody body
    implicitHeight: 1
}
