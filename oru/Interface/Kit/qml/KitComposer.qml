import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit

// The ask field. The owner sets `text` (and reads it back as the person
// edits), the labels, an optional `problem` or `unavailable` reason, and
// handles send(); the field never sends itself and leaves the text as it is.
Item {
    id: root
    property alias text: composerModel.text
    property alias placeholder: composerModel.placeholder
    property alias accessibilityLabel: composerModel.accessibilityLabel
    property alias sendLabel: composerModel.sendLabel
    property alias problem: composerModel.problem
    property alias unavailable: composerModel.unavailable
    property alias fieldFocus: composerModel.focus
    readonly property alias model: composerModel
    signal send()

    implicitWidth: 480
    implicitHeight: stack.implicitHeight

    KitComposerModel {
        id: composerModel
        onSendRequested: root.send()
        onFocusChanged: if (focus) field.forceActiveFocus()
    }
    Component.onDestruction: composerModel.leave()

    FontMetrics {
        id: fieldMetrics
        font: field.font
    }

    Column {
        id: stack
        width: root.width
        spacing: 8

        Loader {
            id: popupLoader
            width: parent.width
            active: composerModel.popupShown
            visible: active
            height: active && item ? (item as Item).implicitHeight : 0
            sourceComponent: KitCommandPopup {
                opacity: 0
                y: 8
                Component.onCompleted: { opacity = 1; y = 0 }
                Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
                Behavior on y { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
            }
        }
        // The popup follows the composer's filter and hands back the chosen
        // command.
        Binding {
            target: popupLoader.item
            property: "filter"
            value: composerModel.popupFilter
        }
        Connections {
            target: popupLoader.item
            function onInsert(slug) { composerModel.insertCommand(slug) }
        }

        Item {
            id: card
            width: parent.width
            height: cardColumn.implicitHeight

            KitGlass {
                anchors.fill: parent
                radius: 20
            }

            Column {
                id: cardColumn
                width: parent.width

                ScrollView {
                    id: fieldScroll
                    width: parent.width
                    height: composerModel.visibleLines(field.lineCount) * fieldMetrics.lineSpacing
                            + field.topPadding + field.bottomPadding
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    TextArea {
                        id: field
                        text: composerModel.text
                        onTextChanged: composerModel.text = text
                        placeholderText: composerModel.placeholder
                        placeholderTextColor: KitPalette.kitTertiaryLabel
                        wrapMode: TextEdit.Wrap
                        font: KitType.system(17, KitType.Regular)
                        color: KitPalette.kitLabel
                        selectionColor: KitPalette.alpha(KitPalette.kitAccent, 0.35)
                        selectedTextColor: KitPalette.kitLabel
                        background: null
                        leftPadding: 16
                        rightPadding: 16
                        topPadding: 16
                        bottomPadding: 10
                        onActiveFocusChanged: composerModel.focus = activeFocus
                        Accessible.name: composerModel.accessibilityLabel
                        Keys.onPressed: event => {
                            const action = composerModel.keyAction(event.key, event.modifiers);
                            if (action === KitComposerModel.InsertLineBreak) {
                                if (field.selectedText.length > 0)
                                    field.remove(field.selectionStart, field.selectionEnd);
                                field.insert(field.cursorPosition, "\n");
                                event.accepted = true;
                            } else if (action === KitComposerModel.Submit) {
                                composerModel.submit();
                                event.accepted = true;
                            }
                        }
                    }
                }

                Text {
                    visible: composerModel.showsProblem
                    width: parent.width
                    leftPadding: 16
                    rightPadding: 16
                    bottomPadding: 6
                    text: composerModel.problemText
                    font: KitType.system(12, KitType.Regular)
                    color: KitPalette.kitRed
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }

                Item {
                    width: parent.width
                    height: bar.implicitHeight + 6
                    RowLayout {
                        id: bar
                        x: 12
                        width: parent.width - 24
                        spacing: 4

                        KitRoundGlyph {
                            id: moreButton
                            symbol: "plus"
                            symbolSize: 18
                            symbolWeight: KitType.Medium
                            tint: KitPalette.kitSecondaryLabel
                            onClicked: moreMenu.popup(moreButton, 0, moreButton.height)
                            Accessible.role: Accessible.ButtonMenu
                            Accessible.name: "More"
                            Menu {
                                id: moreMenu
                                MenuItem {
                                    text: "Paste"
                                    icon.source: KitIcons.source("doc.on.clipboard", KitPalette.kitLabel)
                                    onTriggered: composerModel.pasteFromClipboard()
                                }
                                MenuItem {
                                    text: "Clear"
                                    icon.source: KitIcons.source("xmark.circle", KitPalette.kitRed)
                                    enabled: composerModel.clearEnabled
                                    onTriggered: composerModel.clear()
                                }
                            }
                        }
                        KitRoundGlyph {
                            glyphText: "/"
                            glyphFont: KitType.systemGlyph(18, KitType.Semibold, true)
                            tint: { KitPalette.dark; return KitPalette.color(composerModel.slashColor) }
                            onClicked: composerModel.toggleCommands()
                            Accessible.role: Accessible.Button
                            Accessible.name: "Skills"
                            Accessible.description: "Lists your skills and the Memory switch"
                            Accessible.checkable: true
                            Accessible.checked: composerModel.showingCommands
                        }
                        Item { Layout.fillWidth: true }
                        KitRoundGlyph {
                            visible: composerModel.showsDictation && composerModel.dictationIsButton
                            symbol: composerModel.dictationSymbol
                            symbolSize: 18
                            tint: { KitPalette.dark; return KitPalette.color(composerModel.dictationColor) }
                            onClicked: composerModel.toggleDictation()
                            Accessible.role: Accessible.Button
                            Accessible.name: composerModel.dictationLabel
                        }
                        Item {
                            visible: composerModel.showsDictation && !composerModel.dictationIsButton
                            implicitWidth: 44
                            implicitHeight: 44
                            BusyIndicator {
                                anchors.centerIn: parent
                                running: parent.visible
                                implicitWidth: 20
                                implicitHeight: 20
                            }
                        }
                        Item {
                            id: sendButton
                            implicitWidth: 44
                            implicitHeight: 44
                            enabled: composerModel.canSend
                            KitIcon {
                                anchors.centerIn: parent
                                name: "arrow.up.circle.fill"
                                size: 34
                                tint: { KitPalette.dark; return KitPalette.color(composerModel.sendColor) }
                            }
                            MouseArea {
                                id: sendArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: composerModel.submit()
                            }
                            ToolTip.visible: sendArea.containsMouse
                            ToolTip.delay: 1000
                            ToolTip.text: composerModel.sendHelp
                            Accessible.role: Accessible.Button
                            Accessible.name: composerModel.sendAccessibilityLabel
                            Accessible.onPressAction: composerModel.submit()
                        }
                    }
                }
            }
        }
    }
}
