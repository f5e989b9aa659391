import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Memory.Notes

// Memory introduced once: what Oru can remember, where notes are kept, the
// switch and the choice of place, then Continue.
Rectangle {
    id: root
    required property MemoryWelcomeModel welcome
    implicitWidth: 440
    implicitHeight: 640
    color: KitPalette.canvas

    Keys.onReturnPressed: root.welcome.dismiss()
    Keys.onEnterPressed: root.welcome.dismiss()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 28
        spacing: 18

        ScrollView {
            id: scroller
            objectName: "welcomeScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // The bar lies over the content in this style: the rows end
            // before it instead of running under it.
            readonly property real rowsWidth: availableWidth - ScrollBar.vertical.width - 8
            contentWidth: rowsWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            Column {
                width: scroller.rowsWidth
                spacing: 18

                KitIcon {
                    name: "brain.head.profile"
                    width: 40
                    height: 40
                    tint: KitPalette.accent
                    Accessible.ignored: true
                }
                Text {
                    width: parent.width
                    text: root.welcome.heading
                    font: KitType.brand(26, KitType.Heavy)
                    color: KitPalette.ink
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: root.welcome.sentences
                    delegate: Text {
                        required property string modelData
                        width: parent ? parent.width : 0
                        text: modelData
                        font: KitType.brand(16)
                        color: KitPalette.inkMuted
                        wrapMode: Text.Wrap
                    }
                }
                KitSwitch {
                    objectName: "welcomeMemorySwitch"
                    width: parent.width
                    text: root.welcome.switchLabel
                    font: KitType.brand(16, KitType.Semibold)
                    checked: root.welcome.enabled
                    onToggled: root.welcome.enabled = checked
                }
                MemoryFolderChoice {
                    width: parent.width
                    choice: root.welcome.choice
                }
            }
        }
        Button {
            objectName: "welcomeContinue"
            Layout.fillWidth: true
            text: root.welcome.continueLabel
            font: KitType.brand(16, KitType.Bold)
            highlighted: true
            topPadding: 12
            bottomPadding: 12
            onClicked: root.welcome.dismiss()
        }
    }
}
