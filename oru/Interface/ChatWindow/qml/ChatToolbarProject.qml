import QtQuick
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The capsule that names the project a chat was started inside: the folder
// it reads, with the project's help as its tooltip.
Rectangle {
    id: root
    required property ChatToolbar toolbar

    objectName: "chatProject"
    implicitWidth: projectLabel.implicitWidth + 20
    implicitHeight: projectLabel.implicitHeight + 8
    radius: height / 2
    color: KitPalette.chip
    Accessible.role: Accessible.StaticText
    Accessible.name: root.toolbar.projectHelp

    Row {
        id: projectLabel
        anchors.centerIn: parent
        spacing: 5
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "folder.fill"
            size: 12
            tint: KitPalette.kitAccent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.toolbar.projectName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, 180)
            font: KitType.brand(12, KitType.Medium)
            color: KitPalette.chipInk
        }
    }
    HoverHandler {
        id: projectHover
    }
    T.ToolTip.visible: projectHover.hovered
    T.ToolTip.delay: 1000
    T.ToolTip.text: root.toolbar.projectHelp
}
