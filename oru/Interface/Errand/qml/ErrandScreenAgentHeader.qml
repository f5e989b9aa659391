import QtQuick
import Oru.Interface.Kit

// The assistant's name line above its part of the transcript.
Row {
    spacing: 6
    Accessible.role: Accessible.Heading
    Accessible.name: "Oru"
    WaveOrb {
        size: 22
        anchors.verticalCenter: parent.verticalCenter
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "Oru"
        font: KitType.brand(17, KitType.Semibold)
        color: KitPalette.kitLabel
    }
}
