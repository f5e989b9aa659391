import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The main window's detail pane for the chosen errand: a centred message when
// there is no errand to show, else the errand's header and screen.
Rectangle {
    id: root
    required property MacTaskDetail detail
    // Opens the errand's actions menu (the toolbar button does this too).
    property bool menuOpen: false

    implicitWidth: 760
    implicitHeight: 480
    color: KitPalette.kitWindowBackground

    Text {
        objectName: "paneMessage"
        visible: root.detail.screen === null
        anchors.fill: parent
        anchors.margins: 24
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        text: root.detail.message
        font: KitType.brand(15, KitType.Regular)
        color: KitPalette.kitSecondaryLabel
    }

    Loader {
        anchors.fill: parent
        active: root.detail.screen !== null
        sourceComponent: Column {
            ErrandPaneHeader {
                id: header
                width: root.width
                screen: root.detail.screen
                menuOpen: root.menuOpen
            }
            ErrandScreenView {
                width: root.width
                height: root.height - header.height
                screen: root.detail.screen
            }
        }
    }
}
