import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit

// A question over the window: a title, a message and its buttons. It shows
// while `shown` holds; each button only reports, and the model behind it
// clears `shown`. Escape or a click outside counts as cancelling.
Popup {
    id: root
    property bool shown
    property string title
    property string message
    property string confirmText
    property string cancelText: "Cancel"
    property bool destructive
    // An alert with one button: the confirm button alone.
    property bool single
    signal confirmed
    signal cancelled

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(420, parent ? parent.width - 40 : 420)
    modal: true
    visible: shown
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: if (root.shown) root.cancelled()
    background: Rectangle {
        radius: 12
        color: KitPalette.sheet
        border.color: KitPalette.line
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            objectName: "sheetTitle"
            Layout.fillWidth: true
            text: root.title
            wrapMode: Text.Wrap
            font: KitType.brand(14, KitType.Semibold)
            color: KitPalette.ink
        }
        Text {
            Layout.fillWidth: true
            visible: root.message.length > 0
            text: root.message
            wrapMode: Text.Wrap
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            Button {
                objectName: "sheetCancel"
                visible: !root.single
                text: root.cancelText
                font: KitType.brand(12, KitType.Regular)
                onClicked: root.cancelled()
            }
            Button {
                objectName: "sheetConfirm"
                text: root.confirmText
                highlighted: !root.destructive
                palette.buttonText: root.destructive ? KitPalette.alert : KitPalette.ink
                font: KitType.brand(12, KitType.Semibold)
                onClicked: root.confirmed()
            }
        }
    }
}
