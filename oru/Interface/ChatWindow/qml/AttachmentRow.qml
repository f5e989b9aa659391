pragma ComponentBehavior: Bound

import QtQuick
// Tips attach through the controls' own type: naming the style's tip, or
// importing the style's controls at all, reads their files with this one;
// the tip shown is still the style's, made when it first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The top row of the composer column: the add menu, one chip per attached
// file or folder (its close button detaches it), and the model mode menu at
// the trailing end.
// Placed by hand rather than by a row layout (whose module the chat view
// would import and register as it is read, on the engine's loading thread
// the first frame waits for). As such a layout places them: sizes rounded
// up, places on whole pixels, each part centred on the row's height, and
// the mode menu at the end unless the chips reach it.
Item {
    id: root
    objectName: "attachmentRow"
    required property ChatViewModel view
    readonly property AttachmentRowModel row: view.composer.attachmentRow

    readonly property int spacing: 6
    implicitWidth: leading.width + 2 * spacing + modeMenu.width
    implicitHeight: Math.max(leading.height, modeMenu.height)

    Row {
        id: leading
        spacing: root.spacing

        Item {
            id: addMenuLabel
            objectName: "attachmentAdd"
            implicitWidth: addLabel.implicitWidth
            implicitHeight: addLabel.implicitHeight
            width: Math.ceil(implicitWidth)
            height: Math.ceil(implicitHeight)
            y: Math.round((root.height - height) / 2)
            Row {
                id: addLabel
                spacing: 4
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.row.addSymbol
                    size: 11
                    weight: KitType.Semibold
                    tint: KitPalette.inkMuted
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.row.addTitle
                    font: KitType.brand(11, KitType.Semibold)
                    color: KitPalette.inkMuted
                    textFormat: Text.PlainText
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.openAddMenu()
            }
            Accessible.role: Accessible.ButtonMenu
            Accessible.name: root.row.addTitle
            Accessible.onPressAction: root.openAddMenu()
        }

        Repeater {
            model: root.row
            delegate: Item {
                id: chip
                objectName: "attachmentChip"
                required property int index
                required property string name
                required property string symbol
                required property string removeHelp
                required property string removeLabel

                implicitWidth: chipContent.implicitWidth + 18
                implicitHeight: chipContent.implicitHeight + 8
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((root.height - height) / 2)

                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: KitPalette.tag
                }
                Row {
                    id: chipContent
                    anchors.centerIn: parent
                    spacing: 4
                    KitIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: chip.symbol
                        size: 9
                        tint: KitPalette.tagInk
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.name
                        font: KitType.brand(11, KitType.Semibold)
                        color: KitPalette.tagInk
                        textFormat: Text.PlainText
                    }
                    KitIcon {
                        id: closeGlyph
                        anchors.verticalCenter: parent.verticalCenter
                        name: "xmark"
                        size: 10
                        weight: KitType.Bold
                        tint: KitPalette.tagInk
                        MouseArea {
                            id: closeArea
                            anchors.fill: parent
                            anchors.margins: -3
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.row.remove(chip.index)
                        }
                        T.ToolTip.visible: closeArea.containsMouse
                        T.ToolTip.delay: 1000
                        T.ToolTip.text: chip.removeHelp
                        Accessible.role: Accessible.Button
                        Accessible.name: chip.removeLabel
                        Accessible.ignored: false
                        Accessible.onPressAction: root.row.remove(chip.index)
                    }
                }
            }
        }
    }

    // The add menu is read from its own file and made the first time it
    // opens rather than with every chat. Its rows' style names its pictures
    // without a suffix, and to find such a file Qt loads every picture-format
    // plug-in it has; declared here, the style's menu types were read with
    // the chat view's files.
    property T.Menu addMenu: null
    function openAddMenu() {
        if (root.addMenu === null)
            root.addMenu = Qt.createComponent(Qt.resolvedUrl("AttachmentAddMenu.qml"))
                .createObject(addMenuLabel, { row: root.row }) as T.Menu;
        root.addMenu.popup(addMenuLabel, 0, -root.addMenu.implicitHeight);
    }

    ModelModeMenu {
        id: modeMenu
        objectName: "modelMode"
        view: root.view
        width: Math.ceil(implicitWidth)
        height: Math.ceil(implicitHeight)
        x: Math.max(leading.width + 2 * root.spacing, Math.round(root.width - width))
        y: Math.round((root.height - height) / 2)
    }
}
