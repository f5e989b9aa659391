pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// "Try one": the featured example asks; pressing one hands its text to
// `fill` (a function taking the text) and to the `filled` signal.
Item {
    id: root
    property var fill
    signal filled(string text)
    readonly property alias model: list

    TryOneListModel {
        id: list
        onFilled: text => {
            if (typeof root.fill === "function")
                root.fill(text);
            root.filled(text);
        }
    }

    width: parent ? parent.width : 360
    implicitHeight: column.implicitHeight
    height: implicitHeight
    Component.onCompleted: list.refresh()

    Column {
        id: column
        width: root.width
        spacing: 8

        Text {
            text: list.heading
            textFormat: Text.PlainText
            font: KitType.system(13, KitType.Semibold)
            color: KitPalette.kitSecondaryLabel
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Repeater {
            model: list
            delegate: Item {
                id: row
                required property int index
                required property string text
                width: column.width
                height: Math.max(44, label.implicitHeight + 24)
                objectName: list.rowIdentifier
                opacity: KitControls.plainOpacity(area.pressed, true)

                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: KitPalette.kitControlBackground
                }
                Text {
                    id: label
                    x: 12
                    width: parent.width - 24
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignLeft
                    font: KitType.system(14, KitType.Regular)
                    color: KitPalette.kitLabel
                    Accessible.ignored: true
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    onClicked: list.choose(row.index)
                }
                Accessible.role: Accessible.Button
                Accessible.name: row.text
                Accessible.description: list.rowHint
                Accessible.onPressAction: list.choose(row.index)
            }
        }
    }
}
