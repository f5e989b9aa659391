pragma ComponentBehavior: Bound

import QtQml.Models
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The bar under the transcript while a voice conversation runs: a state dot
// that breathes and swells with the microphone, the state word and one line
// of detail (a tap there talks or interrupts), the interpreter menu, and the
// button that ends the conversation.
Rectangle {
    id: root
    required property ChatViewModel view
    readonly property VoiceStripModel bar: view.voiceStrip
    readonly property ChatVoiceEngine engine: view.voiceEngine
    readonly property color stateColor: bar ? KitPalette[bar.stateColor] : KitPalette.inkFaint

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 16
    color: KitPalette.surface

    Rectangle {
        width: parent.width
        height: 1
        color: KitPalette.line
    }

    Row {
        id: row
        x: 14
        y: 8
        width: root.width - 28
        spacing: 10

        Item {
            id: status
            objectName: "voiceStatus"
            width: row.width - 10 * 2 - menuButton.width - closeButton.width
            implicitHeight: statusRow.implicitHeight
            anchors.verticalCenter: parent.verticalCenter
            Accessible.role: Accessible.Button
            Accessible.name: root.bar ? root.bar.accessibleLabel : ""
            Accessible.onPressAction: if (root.bar) root.bar.tap()

            MouseArea {
                anchors.fill: parent
                onClicked: if (root.bar) root.bar.tap()
            }
            Row {
                id: statusRow
                width: parent.width
                spacing: 8
                Item {
                    width: 9 * 1.3 * 2.6
                    height: 9 * 1.3 * 2.6
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle {
                        id: dot
                        objectName: "stateDot"
                        // Set by the breathing animation while it runs.
                        property real breathe
                        anchors.centerIn: parent
                        width: 9
                        height: 9
                        radius: 4.5
                        color: root.stateColor
                        scale: (breathing.running ? breathe : 1) * (1 + 1.6 * (root.engine ? root.engine.level : 0))
                        Behavior on scale {
                            SpringAnimation { spring: 6; damping: 0.7 }
                        }
                        SequentialAnimation on breathe {
                            id: breathing
                            loops: Animation.Infinite
                            running: root.visible
                            NumberAnimation { from: 1.3; to: 0.75; duration: 900; easing.type: Easing.InOutQuad }
                            NumberAnimation { from: 0.75; to: 1.3; duration: 900; easing.type: Easing.InOutQuad }
                        }
                    }
                }
                Column {
                    width: statusRow.width - 8 - 9 * 1.3 * 2.6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text {
                        objectName: "stateWord"
                        text: root.bar ? root.bar.stateWord : ""
                        font.family: KitType.brand(11, KitType.Bold).family
                        font.pixelSize: KitType.scaled(11)
                        font.weight: Font.Bold
                        font.letterSpacing: 1.5
                        color: root.stateColor
                    }
                    Row {
                        objectName: "thinkingRow"
                        visible: root.bar !== null && root.bar.detailKind === "thinking"
                        width: parent.width
                        spacing: 6
                        topPadding: 2
                        ThinkingSwell {
                            width: 44
                            height: 14
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            width: parent.width - 44 - 6
                            visible: text.length > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.bar ? root.bar.detailText : ""
                            elide: Text.ElideLeft
                            font: KitType.brand(12)
                            color: KitPalette.inkMuted
                        }
                    }
                    Text {
                        objectName: "detailLine"
                        visible: root.bar !== null && root.bar.detailKind !== "thinking"
                        width: parent.width
                        text: root.bar ? root.bar.detailText : ""
                        readonly property string kind: root.bar ? root.bar.detailKind : "hint"
                        wrapMode: kind === "error" ? Text.Wrap : Text.NoWrap
                        elide: kind === "error" ? Text.ElideNone : Text.ElideLeft
                        maximumLineCount: kind === "error" ? 100 : 1
                        font: KitType.brand(kind === "hint" ? 11 : 12)
                        color: kind === "error" ? KitPalette.alert : kind === "hint" ? KitPalette.inkFaint : KitPalette.inkMuted
                    }
                }
            }
        }

        AbstractButton {
            id: menuButton
            objectName: "interpreter"
            readonly property bool on: root.bar !== null && root.bar.interpreterOn
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: on ? 8 : 0
            rightPadding: on ? 8 : 0
            topPadding: 4
            bottomPadding: 4
            Accessible.name: root.bar ? root.bar.menuAccessibleName : ""
            onClicked: menu.open()
            background: Rectangle {
                radius: height / 2
                color: menuButton.on ? Qt.rgba(KitPalette.accent.r, KitPalette.accent.g, KitPalette.accent.b, 0.12)
                                     : "transparent"
            }
            contentItem: Row {
                spacing: 5
                KitIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "globe.americas.fill"
                    size: KitType.scaled(14)
                    tint: menuButton.on ? KitPalette.accent : KitPalette.inkFaint
                }
                Text {
                    visible: menuButton.on
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.bar ? root.bar.menuLabel : ""
                    font: KitType.brand(11, KitType.Bold)
                    color: KitPalette.accent
                }
            }
            Menu {
                id: menu
                y: -implicitHeight
                MenuItem {
                    objectName: "interpreterOff"
                    text: root.bar ? root.bar.offTitle : ""
                    onTriggered: root.bar.setInterpreter(false)
                }
                MenuItem {
                    objectName: "interpreterPair"
                    text: root.bar ? root.bar.pairTitle : ""
                    onTriggered: root.bar.setInterpreter(true)
                }
                Menu {
                    id: firstMenu
                    objectName: "firstLanguage"
                    title: root.bar ? root.bar.firstTitle : ""
                    Instantiator {
                        model: root.bar ? root.bar.firstChoices : []
                        delegate: MenuItem {
                            required property var modelData
                            text: modelData.name
                            checkable: true
                            checked: root.bar !== null && root.bar.codeA === modelData.code
                            onTriggered: root.bar.chooseFirst(modelData.code)
                        }
                        onObjectAdded: (index, object) => firstMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => firstMenu.removeItem(object)
                    }
                }
                Menu {
                    id: secondMenu
                    objectName: "secondLanguage"
                    title: root.bar ? root.bar.secondTitle : ""
                    Instantiator {
                        model: root.bar ? root.bar.secondChoices : []
                        delegate: MenuItem {
                            required property var modelData
                            text: modelData.name
                            checkable: true
                            checked: root.bar !== null && root.bar.codeB === modelData.code
                            onTriggered: root.bar.chooseSecond(modelData.code)
                        }
                        onObjectAdded: (index, object) => secondMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => secondMenu.removeItem(object)
                    }
                }
            }
        }

        Item {
            id: closeButton
            objectName: "close-voice"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: closeIcon.width
            implicitHeight: closeIcon.height
            opacity: KitControls.plainOpacity(closeArea.pressed, true)
            KitIcon {
                id: closeIcon
                name: "xmark"
                size: KitType.scaled(13)
                tint: KitPalette.inkFaint
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                anchors.margins: -6
                cursorShape: Qt.PointingHandCursor
                onClicked: root.view.voice.stopVoice()
            }
            Accessible.role: Accessible.Button
            Accessible.name: root.bar ? root.bar.closeAccessibleName : ""
            Accessible.onPressAction: root.view.voice.stopVoice()
        }
    }
}
