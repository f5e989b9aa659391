import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Oru.Interface.Kit
import Oru.Interface.Answer

// The selectable answer sheet: the answer as plain running text that can be
// selected and copied, with Close, Share and Copy All. It closes itself
// (`dismiss`) when the message changes or goes away.
Rectangle {
    id: root
    property QtObject message
    property string answerText
    property var sources: []
    readonly property SelectableAnswerModel model: sheet
    // The sheet's measures and colours, by name.
    readonly property var look: sheet.look
    signal dismiss()

    implicitWidth: root.look.idealWidth
    implicitHeight: root.look.idealHeight
    color: root.look.background

    SelectableAnswerModel {
        id: sheet
        message: root.message
        answerText: root.answerText
        sources: root.sources
        palette: KitPalette
        textScale: KitType.scale
        onDismissRequested: root.dismiss()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        SelectableTextView {
            id: textView
            Layout.fillWidth: true
            Layout.fillHeight: true
            html: sheet.readableHtml
            textFont: sheet.textFont
            look: sheet.look
            onLinkClicked: (link) => sheet.openLink(link)
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: root.look.divider
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: root.look.barPadding
            spacing: root.look.barSpacing
            // Standard buttons, in the desktop's control colours for the appearance.
            palette.button: KitPalette.kitControlBackground
            palette.buttonText: KitPalette.kitLabel
            palette.mid: KitPalette.kitSeparator
            palette.dark: KitPalette.kitSeparator
            palette.light: KitPalette.kitFaintFill
            palette.midlight: KitPalette.kitFaintFill
            palette.window: KitPalette.kitWindowBackground
            palette.windowText: KitPalette.kitLabel

            Button {
                text: "Close"
                onClicked: sheet.close()
            }
            Item { Layout.fillWidth: true }
            Button {
                text: "Share"
                icon.source: KitIcons.source("square.and.arrow.up", KitPalette.kitLabel, KitType.Regular)
                onClicked: sheet.share()
            }
            Button {
                text: sheet.copyTitle
                icon.source: KitIcons.source(sheet.copySymbol, KitPalette.kitLabel, KitType.Regular)
                onClicked: sheet.copyAll()
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        onActivated: sheet.close()
    }

    // The text view takes the keyboard as soon as the sheet is shown (on the
    // next turn of the event loop), so select-all and copy work.
    Timer {
        interval: 0
        running: true
        onTriggered: textView.textEdit.forceActiveFocus()
    }
}
