import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// Before what shows a note: the locked view while Memory is locked, else the
// content, which shows only while the gate is open (its model reads nothing
// while Memory is locked).
Item {
    id: root
    required property MemoryLockGateModel gate
    // What the gate stands before: shown only while it is open.
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
        visible: root.gate.open
    }

    Column {
        id: locked
        objectName: "memoryLockGate"
        visible: !root.gate.open
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 14
        onVisibleChanged: if (visible) root.gate.lockedViewShown()
        Component.onCompleted: if (visible) root.gate.lockedViewShown()

        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "lock.fill"
            size: 28
            tint: KitPalette.accent
        }
        Label {
            width: parent.width
            text: root.gate.lockedText
            font: KitType.brand(14)
            color: KitPalette.inkMuted
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Button {
            objectName: "unlockMemory"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.gate.unlockLabel
            highlighted: true
            enabled: !root.gate.asking
            onClicked: root.gate.unlockNow()
        }
        Label {
            width: parent.width
            visible: text.length > 0
            text: root.gate.failure
            font: KitType.brand(13)
            color: KitPalette.alert
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
