import QtQuick
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Lens

// The picture lens: its mode picker, the prompt of the chosen mode and the
// lines of its conversation with the state of each question. Every text and
// state comes from the model.
Rectangle {
    id: root
    required property LensViewModel model

    implicitWidth: 440
    implicitHeight: column.implicitHeight + 2 * 16
    color: KitPalette.canvas

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: root.model.title
            font: KitType.brand(17, KitType.Semibold)
            color: KitPalette.ink
        }

        Flow {
            Layout.fillWidth: true
            spacing: 6
            Repeater {
                model: root.model.modes
                delegate: LensModeChip {}
            }
        }

        Text {
            Layout.fillWidth: true
            text: root.model.prompt
            wrapMode: Text.WordWrap
            font: KitType.brand(12, KitType.Regular)
            color: KitPalette.inkMuted
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: KitPalette.line
        }

        Repeater {
            model: root.model.lines
            delegate: LensLineRow {
                Layout.fillWidth: true
            }
        }
    }
}
