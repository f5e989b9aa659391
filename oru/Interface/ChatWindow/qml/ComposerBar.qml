pragma ComponentBehavior: Bound

import QtQuick
// Tips attach through the controls' own type: naming the style's tip reads
// its file with this one; the tip shown is still the style's, made when it
// first shows.
import QtQuick.Templates as T
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

// The ask box: the ask field (grows to eight lines, then scrolls) above the
// control row (More menu, slash button, dictation, voice, Send or Stop).
// Return sends, Shift-Return breaks the line; the composer decides the rest.
Column {
    id: root
    required property ChatViewModel view
    readonly property ChatComposer composer: view.composer

    spacing: 8

    FontMetrics {
        id: fieldMetrics
        font: field.font
    }

    Item {
        id: fieldBox
        width: root.width
        height: fieldScroll.height

        Rectangle {
            anchors.fill: parent
            radius: 18
            color: KitPalette.surface
            border.color: KitPalette.line
            border.width: 1
        }
        // The field wraps its lines, so it scrolls only down. Its thumb is
        // clear until the field scrolls, and out of the scene meanwhile.
        KitScrollView {
            id: fieldScroll
            width: parent.width
            // The field's own height, up to eight lines; beyond that it scrolls.
            height: Math.min(field.implicitHeight, root.composer.maxVisibleLines * fieldMetrics.lineSpacing
                                                   + field.topPadding + field.bottomPadding)

            // The controls' own text area: the field draws its own ground
            // and colours, so the style's text area (a file of its own, read
            // and compiled on the engine's loading thread before the
            // conversation shows, and kept for the whole run) would add only
            // its hint. The hint is drawn here, and the field is as large as
            // its text or, while empty, its hint.
            T.TextArea {
                id: field
                implicitWidth: Math.max(contentWidth, fieldHint.implicitWidth) + leftPadding + rightPadding
                implicitHeight: Math.max(contentHeight, fieldHint.implicitHeight) + topPadding + bottomPadding
                Text {
                    id: fieldHint
                    x: field.leftPadding
                    y: field.topPadding
                    width: field.width - field.leftPadding - field.rightPadding
                    visible: field.length === 0 && field.preeditText === ""
                    text: field.placeholderText
                    font: field.font
                    color: field.placeholderTextColor
                    elide: Text.ElideRight
                }
                text: root.view.draft
                onTextChanged: root.view.draft = text
                placeholderText: root.composer.placeholder
                placeholderTextColor: KitPalette.inkFaint
                wrapMode: TextEdit.Wrap
                font: KitType.brand(root.view.composerTextSize, KitType.Regular)
                color: KitPalette.ink
                selectionColor: KitPalette.alpha(KitPalette.accent, 0.35)
                selectedTextColor: KitPalette.ink
                background: null
                leftPadding: 14
                rightPadding: 14
                topPadding: 9
                bottomPadding: 9
                onActiveFocusChanged: root.view.composerFocused = activeFocus
                Accessible.name: root.composer.placeholder
                Keys.onPressed: event => {
                    const action = root.composer.keyAction(event.key, event.modifiers);
                    if (action === ChatComposer.InsertLineBreak) {
                        if (field.selectedText.length > 0)
                            field.remove(field.selectionStart, field.selectionEnd);
                        field.insert(field.cursorPosition, "\n");
                        event.accepted = true;
                    } else if (action === ChatComposer.Submit) {
                        root.composer.send();
                        event.accepted = true;
                    }
                }
            }
        }
        Connections {
            target: root.view
            function onComposerFocusedChanged() {
                if (root.view.composerFocused)
                    field.forceActiveFocus();
            }
        }
    }

    // The control row, placed by hand rather than by a row layout (whose
    // module the chat view would import and register as it is read, on the
    // engine's loading thread the first frame waits for). As such a layout
    // places them: sizes rounded up, places on whole pixels, each button
    // centred on the row's height, a hidden one taking no room.
    Item {
        id: controlRow
        objectName: "composerControls"
        width: root.width
        height: Math.max(startButtons.height, endButtons.height)

        Row {
            id: startButtons
            spacing: 10

            KitRoundGlyph {
                id: moreButton
                objectName: "composerMore"
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((controlRow.height - height) / 2)
                symbol: "plus"
                symbolSize: 18
                symbolWeight: KitType.Medium
                tint: KitPalette.kitSecondaryLabel
                onClicked: root.openMoreMenu()
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: root.composer.moreLabel
                Accessible.onPressAction: root.openMoreMenu()
                HoverHandler {
                    id: moreHover
                }
                T.ToolTip.visible: moreHover.hovered && !(root.moreMenu !== null && root.moreMenu.visible)
                T.ToolTip.delay: 1000
                T.ToolTip.text: root.composer.moreHelp

            }

            ComposerSlashButton {
                objectName: "composerSlash"
                view: root.view
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((controlRow.height - height) / 2)
            }
        }

        // At the row's end, never over the start's buttons.
        Row {
            id: endButtons
            x: Math.max(startButtons.width > 0 ? startButtons.width + 2 * spacing : 0,
                        Math.round(controlRow.width - width))
            spacing: 10

            DictationButton {
                objectName: "composerDictation"
                view: root.view
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((controlRow.height - height) / 2)
            }
            VoiceButton {
                objectName: "composerVoice"
                view: root.view
                width: Math.ceil(implicitWidth)
                height: Math.ceil(implicitHeight)
                y: Math.round((controlRow.height - height) / 2)
            }

            Item {
                id: actionButton
                objectName: "composerAction"
                implicitWidth: 34
                implicitHeight: 34
                width: implicitWidth
                height: implicitHeight
                y: Math.round((controlRow.height - height) / 2)
                enabled: root.composer.actionEnabled
                KitIcon {
                    objectName: "composerActionGlyph"
                    anchors.centerIn: parent
                    name: root.composer.actionSymbol
                    size: 26
                    tint: { KitPalette.dark; return KitPalette.color(root.composer.actionTint) }
                }
                MouseArea {
                    id: actionArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.composer.pressAction()
                }
                T.ToolTip.visible: actionArea.containsMouse
                T.ToolTip.delay: 1000
                T.ToolTip.text: root.composer.actionHelp
                Accessible.role: Accessible.Button
                Accessible.name: root.composer.actionLabel
                Accessible.onPressAction: root.composer.pressAction()
            }
        }
    }

    // The More menu, with its items' symbols drawn, is read from its own
    // file and made the first time it opens rather than with every chat:
    // declared here, the style's menu types were read with the chat view's
    // files, on the engine's loading thread the first frame waits for.
    property T.Menu moreMenu: null
    function openMoreMenu() {
        if (root.moreMenu === null)
            root.moreMenu = Qt.createComponent(Qt.resolvedUrl("ComposerMoreMenu.qml"))
                .createObject(moreButton, { composer: root.composer }) as T.Menu;
        root.moreMenu.popup(moreButton, 0, -root.moreMenu.implicitHeight);
    }
}
