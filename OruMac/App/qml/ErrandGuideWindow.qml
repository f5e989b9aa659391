import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.App

// The "Learn about errands" window: what the guide model says, and Close.
Window {
    id: root
    required property MacErrandGuide guide

    width: 560
    height: 600
    visible: false
    title: root.guide.title
    color: KitPalette.canvas

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 16

        WaveOrb {
            Layout.alignment: Qt.AlignHCenter
            size: 84
        }

        Label {
            objectName: "guideHeading"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.guide.heading
            color: KitPalette.ink
            font: KitType.style(KitType.Title2, false, KitType.Semibold)
        }

        Repeater {
            model: root.guide.paragraphs
            delegate: Label {
                required property string modelData
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: modelData
                color: KitPalette.ink
                font: KitType.body
                lineHeight: 1.2
            }
        }

        Item {
            Layout.fillHeight: true
        }

        Button {
            objectName: "guideClose"
            Layout.alignment: Qt.AlignRight
            text: root.guide.closeLabel
            onClicked: root.guide.close()
        }
    }

    Shortcut {
        sequence: "Esc"
        onActivated: root.guide.close()
    }
}
