import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

ApplicationWindow {
    id: window
    title: "O.ru"
    width: 960
    height: 680
    minimumWidth: 560
    minimumHeight: 420
    visible: false
    color: KitPalette.canvas

    // The program's services; null when the shell runs alone (its own tests).
    property AppServices services: null
    readonly property string notice: services ? services.notice : ""

    // What is wrong with the person's chats or settings, said at the top.
    Rectangle {
        id: noticeBar
        objectName: "storeNotice"
        visible: window.notice !== ""
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: visible ? noticeText.implicitHeight + 20 : 0
        color: KitPalette.chip

        Label {
            id: noticeText
            anchors.fill: parent
            anchors.margins: 10
            text: window.notice
            color: KitPalette.alert
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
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
