pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Errand

// The main window's detail pane for the chosen errand: a centred message when
// there is no errand to show, else the errand's header and screen.
Rectangle {
    id: root
    required property TaskDetail detail
    // Opens the errand's actions menu (the toolbar button does this too).
    property bool menuOpen: false

    implicitWidth: 760
    implicitHeight: 480
    color: KitPalette.kitWindowBackground

    MemoryMessageView {
        objectName: "paneMessage"
        visible: root.detail.screen === null
        anchors.fill: parent
        text: root.detail.message
    }

    // At most one screen: the pane's errand's, made afresh when it changes.
    Repeater {
        model: root.detail.screen !== null ? [root.detail.screen] : []
        delegate: Column {
            id: shown
            required property TaskScreen modelData
            width: root.width
            height: root.height
            ErrandPaneHeader {
                id: header
                width: root.width
                screen: shown.modelData
                menuOpen: root.menuOpen
            }
            ErrandScreenView {
                width: root.width
                height: root.height - header.height
                screen: shown.modelData
            }
        }
    }

    // The top-up sheet over the pane while the errand asks for more credits;
    // made only while it shows, so its keys act only then.
    Repeater {
        model: root.detail.screen !== null && root.detail.screen.showTopUp ? [root.detail.screen] : []
        delegate: FocusScope {
            id: topUp
            required property TaskScreen modelData
            objectName: "paneTopUp"
            width: root.width
            height: root.height
            focus: true
            Keys.onEscapePressed: topUp.modelData.topUpClosed()
            Rectangle {
                anchors.fill: parent
                color: Qt.rgba(0, 0, 0, 0.28)
                MouseArea {
                    anchors.fill: parent
                }
            }
            TopUpSheetPanel {
                anchors.centerIn: parent
                sheet: topUp.modelData.topUp
            }
        }
    }
}
