pragma ComponentBehavior: Bound

import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow
import Oru.Interface.Settings

// The Screen sheet: its title bar with "Done", what screen control may and
// may not do, and either the switch with the accessibility state or the
// note that it cannot work here. Texts, symbols and what each press does
// come from the sheet's model.
Rectangle {
    id: root
    required property ScreenSettings sheet

    implicitWidth: root.sheet.width
    implicitHeight: root.sheet.height
    color: KitPalette.sheet
    Component.onCompleted: root.sheet.refresh()

    // A grouped card of the form.
    component Card: Rectangle {
        default property alias content: cardColumn.data
        width: parent ? parent.width : 0
        height: cardColumn.implicitHeight + 24
        radius: 10
        color: KitPalette.surface
        border.width: 1
        border.color: KitPalette.line
        Column {
            id: cardColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 10
        }
    }

    // A symbol and a line of text, read as one element.
    component SymbolLabel: Row {
        id: label
        property string symbol
        property string text
        property color tint
        spacing: 8
        Accessible.role: Accessible.StaticText
        Accessible.name: label.text
        KitIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: label.symbol
            tint: label.tint
            size: 13
        }
        Text {
            objectName: "symbolLabelText"
            anchors.verticalCenter: parent.verticalCenter
            text: label.text
            font: KitType.brand(13, KitType.Regular)
            color: KitPalette.ink
            Accessible.ignored: true
        }
    }

    Item {
        id: titleBar
        width: root.width
        height: 44
        Text {
            anchors.centerIn: parent
            text: root.sheet.title
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.ink
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        AttachmentAlertButton {
            objectName: "doneButton"
            anchors.left: parent.left
            anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            prominent: false
            text: root.sheet.doneTitle
            onClicked: root.sheet.finish()
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: KitPalette.line
        }
    }

    Flickable {
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: root.width
        contentHeight: form.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: form
            x: 16
            y: 16
            width: root.width - 32
            spacing: 16

            Card {
                Repeater {
                    model: root.sheet.explanation
                    delegate: Text {
                        required property string modelData
                        objectName: "explanationLine"
                        width: parent ? parent.width : 0
                        text: modelData
                        font: KitType.brand(13, KitType.Regular)
                        color: KitPalette.ink
                        wrapMode: Text.Wrap
                    }
                }
            }

            Card {
                visible: root.sheet.possible
                Item {
                    width: parent ? parent.width : 0
                    height: enabledSwitch.implicitHeight
                    Text {
                        anchors.left: parent.left
                        anchors.right: enabledSwitch.left
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.sheet.switchTitle
                        font: KitType.brand(13, KitType.Regular)
                        color: KitPalette.ink
                        Accessible.ignored: true
                    }
                    KitSwitch {
                        id: enabledSwitch
                        objectName: "enabledSwitch"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        checked: root.sheet.enabled
                        onToggled: root.sheet.enabled = checked
                        Accessible.name: root.sheet.switchTitle
                    }
                }
                SymbolLabel {
                    objectName: "trustLabel"
                    symbol: root.sheet.trustSymbol
                    text: root.sheet.trustText
                    tint: root.sheet.trustAccented ? KitPalette.accent : KitPalette.inkMuted
                }
                AttachmentAlertButton {
                    objectName: "openAccessibilityButton"
                    visible: root.sheet.showsOpenButton
                    prominent: false
                    text: root.sheet.openTitle
                    onClicked: root.sheet.openAccessibilitySettings()
                    Accessible.description: root.sheet.openHint
                }
                Text {
                    objectName: "openHint"
                    visible: root.sheet.showsOpenButton
                    width: parent ? parent.width : 0
                    text: root.sheet.openHint
                    font: KitType.brand(11, KitType.Regular)
                    color: KitPalette.inkMuted
                    wrapMode: Text.Wrap
                }
            }

            Card {
                visible: !root.sheet.possible
                SymbolLabel {
                    objectName: "notAvailableLabel"
                    symbol: root.sheet.notAvailableSymbol
                    text: root.sheet.notAvailableText
                    tint: KitPalette.inkMuted
                }
            }
        }
    }
}
