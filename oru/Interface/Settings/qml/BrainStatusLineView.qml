pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit

// A linked folder's status: the lead (label or progress) and the facts on
// one line, then the notes under it. Everything comes from the model's map.
Column {
    id: root
    required property var line
    spacing: 3
    readonly property color tone: root.line.alert ? KitPalette.alert : KitPalette.inkFaint

    Flow {
        width: root.width
        spacing: 12
        Row {
            spacing: 4
            KitIcon {
                visible: root.line.symbol.length > 0
                name: root.line.symbol
                size: 10
                tint: root.tone
                anchors.verticalCenter: parent.verticalCenter
            }
            ProgressBar {
                visible: root.line.progress >= 0
                width: 140
                value: Math.max(0, root.line.progress)
                anchors.verticalCenter: parent.verticalCenter
            }
            BusyIndicator {
                visible: root.line.spinner
                running: root.line.spinner
                implicitWidth: 12
                implicitHeight: 12
            }
            Text {
                objectName: "statusLead"
                text: root.line.lead
                font: KitType.brand(10, KitType.Medium)
                color: root.tone
            }
        }
        Repeater {
            model: root.line.items
            delegate: Text {
                required property var modelData
                text: modelData.text
                font: KitType.brand(10, KitType.Medium)
                color: root.tone
                ToolTip.visible: modelData.help.length > 0 && hover.hovered
                ToolTip.text: modelData.help
                HoverHandler {
                    id: hover
                }
            }
        }
    }
    Repeater {
        model: root.line.notes
        delegate: Text {
            required property var modelData
            width: root.width
            text: modelData.text
            maximumLineCount: 2
            elide: Text.ElideRight
            wrapMode: Text.Wrap
            font: KitType.brand(9, KitType.Regular)
            color: modelData.alert ? KitPalette.alert : KitPalette.inkFaint
        }
    }
}
