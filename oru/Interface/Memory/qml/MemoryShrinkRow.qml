import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// A write that would drop lines of a note waits here for Keep or Not now.
// Shows nothing once the write no longer waits.
Item {
    id: root
    property var message
    property var write: ({})

    implicitHeight: model.shows ? Math.max(sentence.implicitHeight, keepButton.implicitHeight) : 0
    visible: model.shows

    MemoryShrinkRowModel {
        id: model
        message: root.message
        write: root.write
    }

    Text {
        id: sentence
        anchors.left: parent.left
        anchors.right: buttons.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: model.sentence
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.ink
        wrapMode: Text.Wrap
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        MemoryCardButton {
            id: keepButton
            text: qsTr("Keep")
            accessibleName: model.keepName
            enabled: !model.busy
            onClicked: model.keep()
        }
        MemoryCardButton {
            text: qsTr("Not now")
            accessibleName: model.notNowName
            enabled: !model.busy
            onClicked: model.notNow()
        }
    }
}
