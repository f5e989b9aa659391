pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// The Screen row of the errand pane: its label, "On" or "Off", and the
// button that opens the Screen sheet over the window. Texts and state come
// from the row's model.
Rectangle {
    id: root
    required property ScreenSettingsRowModel row
    // Room at either end; a row inside a card that has its own leaves none.
    property int inset: 12

    implicitWidth: 600
    implicitHeight: Math.max(label.implicitHeight, openButton.implicitHeight) + 24
    color: KitPalette.surface
    Component.onCompleted: {
        root.row.appeared()
        root.follow()
    }

    Text {
        id: label
        objectName: "rowLabel"
        x: root.inset
        anchors.verticalCenter: parent.verticalCenter
        text: root.row.label
        font: KitType.brand(13, KitType.Regular)
        color: KitPalette.ink
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: root.inset
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Text {
            objectName: "rowStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: root.row.status
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.inkMuted
        }
        AttachmentAlertButton {
            id: openButton
            objectName: "openButton"
            anchors.verticalCenter: parent.verticalCenter
            prominent: false
            text: root.row.openTitle
            onClicked: root.row.open()
            Accessible.name: root.row.openAccessibleName
        }
    }

    // The sheet over the window while the row's model says it shows; closing
    // it any way (Done, Escape) tells the model.
    Popup {
        id: sheetPopup
        objectName: "screenSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        focus: true
        closePolicy: Popup.CloseOnEscape
        onClosed: root.row.done()
        // The sheet exists only while it shows; it is made with its model.
        Loader {
            id: sheetLoader
        }
    }

    function follow() {
        if (root.row.sheet)
            sheetLoader.setSource("ScreenSettingsSheet.qml", { sheet: root.row.sheet })
        else
            sheetLoader.source = ""
        if (root.row.showing)
            sheetPopup.open()
        else
            sheetPopup.close()
    }

    Connections {
        target: root.row
        function onShowingChanged() { root.follow() }
    }
}
