import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.App

ApplicationWindow {
    id: root
    width: 960
    height: 680
    minimumWidth: 560
    minimumHeight: 420
    visible: false
    color: KitPalette.canvas

    // The program's services; null when the shell runs alone (its own tests).
    property AppServices services: null
    // The conversation shown; null when the shell runs alone.
    property ChatWindowHost chatHost: null
    readonly property MacChatView chatView: chatHost ? chatHost.chatView : null
    readonly property MacHistorySidebar sidebar: chatHost ? chatHost.sidebar : null
    readonly property string notice: services ? services.notice : ""

    title: chatView ? chatView.title : "O.ru"

    Shortcut {
        sequence: "Ctrl+N"
        enabled: root.chatHost !== null
        onActivated: root.chatHost.newChat()
    }

    // What is wrong with the person's chats or settings, said at the top.
    Rectangle {
        id: noticeBar
        objectName: "storeNotice"
        visible: root.notice !== ""
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? noticeText.implicitHeight + 20 : 0
        color: KitPalette.chip

        Label {
            id: noticeText
            anchors.fill: parent
            anchors.margins: 10
            text: root.notice
            color: KitPalette.alert
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }

    // One chat view for the conversation shown: another conversation gets a
    // new view, never the old view's items.
    // The person's conversations, to choose from.
    Rectangle {
        id: sidebarArea
        objectName: "historySidebar"
        visible: root.sidebar !== null
        anchors.top: noticeBar.bottom
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        width: visible ? 280 : 0
        color: KitPalette.sheet
        Repeater {
            model: root.sidebar ? [root.sidebar] : []
            delegate: HistorySidebar {
                required property MacHistorySidebar modelData
                anchors.fill: parent
                model: modelData
            }
        }
        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: KitPalette.line
        }
    }

    Item {
        id: chatArea
        objectName: "chatView"
        anchors.top: noticeBar.bottom
        anchors.left: sidebarArea.right
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        Repeater {
            model: root.chatView ? [root.chatView] : []
            delegate: ChatView {
                required property MacChatView modelData
                anchors.fill: parent
                view: modelData
            }
        }
    }

    // Until the store is open there is no conversation to show.
    ColumnLayout {
        visible: root.chatView === null
        anchors.centerIn: parent
        spacing: 12
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "O.ru"
            color: KitPalette.ink
            font.pixelSize: 34
            font.weight: Font.DemiBold
        }
    }
}
