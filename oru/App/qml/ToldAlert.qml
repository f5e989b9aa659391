import QtQuick
import QtQuick.Controls
import Oru.App

// A sentence the window tells the person (a share that failed, …).
Item {
    id: toldHolder
    required property ChatWindowHost modelData
    anchors.fill: parent
    Dialog {
        objectName: "toldAlert"
        anchors.centerIn: parent
        modal: true
        visible: toldHolder.modelData.told !== ""
        Label {
            width: 320
            wrapMode: Text.Wrap
            text: toldHolder.modelData.told
        }
        standardButtons: Dialog.Ok
        onClosed: toldHolder.modelData.dismissTold()
    }
}
