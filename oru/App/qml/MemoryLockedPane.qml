import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.App

// Locked Memory in the sidebar: what is locked, the way to unlock it, and
// why the last unlock did not open it.
Item {
    id: pane
    required property ChatWindowHost windowHost

    Column {
        objectName: "memoryLocked"
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 12
        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: pane.windowHost.memoryLockedText
            color: KitPalette.kitSecondaryLabel
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: pane.windowHost.unlockMemoryLabel
            enabled: !pane.windowHost.unlockingMemory
            onClicked: pane.windowHost.unlockMemory()
        }
        Label {
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: pane.windowHost.memoryLockFailure
            color: KitPalette.kitRed
        }
        Label {
            objectName: "memoryLockDetail"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: pane.windowHost.memoryLockDetail
            color: KitPalette.kitSecondaryLabel
        }
    }
}
