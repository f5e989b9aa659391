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
        // Sized by the wrapped text's width: left to the label, the dialog
        // took the width of the text on one line and sized itself round it.
        contentWidth: 320
        visible: toldHolder.modelData.told !== ""
        Label {
            width: parent.width
            wrapMode: Text.Wrap
            text: toldHolder.modelData.told
        }
        standardButtons: Dialog.Ok
        onClosed: toldHolder.modelData.dismissTold()
    }
}
