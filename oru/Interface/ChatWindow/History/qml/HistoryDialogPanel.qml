pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit

// One alert of the history sidebar: a title, an optional message, optional
// content (the rename field) and its buttons, right-aligned, the default one
// filled. Each button is {label, role} with role "default", "destructive" or
// "cancel"; `pressed` carries the label back.
Rectangle {
    id: root
    property string title
    property string message
    property var buttons: []
    default property alias content: extra.data
    signal pressed(string role)

    implicitWidth: 300
    implicitHeight: column.implicitHeight + 2 * 20
    radius: 12
    color: KitPalette.sheet
    border.width: 1
    border.color: KitPalette.line

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: root.width - 40
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: root.title
            font: KitType.system(15, KitType.Semibold)
            color: KitPalette.kitLabel
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
        }
        Text {
            visible: root.message.length > 0
            Layout.fillWidth: true
            text: root.message
            font: KitType.system(13, KitType.Regular)
            color: KitPalette.kitSecondaryLabel
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
        }
        ColumnLayout {
            id: extra
            Layout.fillWidth: true
            visible: children.length > 0
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            Repeater {
                model: root.buttons
                delegate: Rectangle {
                    id: button
                    required property var modelData
                    readonly property bool filled: modelData.role === "default"
                    readonly property bool destructive: modelData.role === "destructive"
                    implicitWidth: Math.max(72, caption.implicitWidth + 24)
                    implicitHeight: 28
                    radius: 7
                    color: filled ? KitPalette.kitLink : KitPalette.kitQuaternaryLabel
                    Text {
                        id: caption
                        anchors.centerIn: parent
                        text: button.modelData.label
                        font: KitType.system(13, button.filled ? KitType.Semibold : KitType.Regular)
                        color: button.filled ? KitPalette.kitOnButton
                                             : (button.destructive ? KitPalette.kitRed : KitPalette.kitLabel)
                        textFormat: Text.PlainText
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.pressed(button.modelData.role)
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: button.modelData.label
                    Accessible.onPressAction: root.pressed(button.modelData.role)
                }
            }
        }
    }
}
