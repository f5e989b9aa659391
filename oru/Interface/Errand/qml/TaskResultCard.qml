pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.Answer
import Oru.Interface.Errand

// An errand's result: the answer, its delivered files, Share / Remember /
// Report, and the line that says what Remember did.
ErrandCard {
    id: root
    required property TaskResultCardModel card

    padding: 16

    Column {
        id: stack
        width: parent.width
        spacing: 12

        MarkdownAnswer {
            objectName: "resultAnswer"
            width: stack.width
            ReaderType.reading: true
            prose: root.card.result
            sources: []
            isStreaming: false
            systemFace: true
            bodySize: 18
        }
        TaskDeliveryList {
            objectName: "resultDeliveries"
            width: stack.width
            list: root.card.deliveries
        }
        Row {
            objectName: "resultActions"
            spacing: 18
            Repeater {
                model: root.card.actions
                delegate: ResultActionButton {
                    id: button
                    required property var modelData
                    objectName: "resultAction-" + button.modelData.key
                    symbol: button.modelData.symbol
                    caption: button.modelData.caption
                    accessibleName: button.modelData.accessibleName
                    enabled: button.modelData.enabled
                    onClicked: root.card.trigger(button.modelData.key)
                }
            }
        }
        Text {
            objectName: "resultStatus"
            visible: root.card.statusShown
            width: stack.width
            ReaderType.reading: true
            text: root.card.statusLine
            textFormat: Text.PlainText
            font: KitType.brand(13 * ReaderType.scale, KitType.Regular)
            color: root.card.statusIsFailure ? KitPalette.kitRed : KitPalette.kitSecondaryLabel
            wrapMode: Text.Wrap
        }
    }

    // The report sheet, made while Report is open; closing it tells the card.
    property Popup reportPopup: null
    function syncReportSheet() {
        if (root.card.reporting && root.Window.window) {
            if (!root.reportPopup)
                root.reportPopup = reportComponent.createObject(root) as Popup;
            root.reportPopup.open();
        } else if (root.reportPopup) {
            root.reportPopup.close();
        }
    }
    Connections {
        target: root.card
        function onReportingChanged() { root.syncReportSheet(); }
    }
    Component {
        id: reportComponent
        Popup {
            id: popup
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            padding: 0
            onClosed: root.card.closeReport()
            Loader {
                id: sheet
                active: popup.visible
                onActiveChanged: {
                    if (sheet.active)
                        sheet.setSource(root.card.reportSheetComponent, {"model": root.card.reportSheet});
                    else
                        sheet.source = "";
                }
            }
        }
    }
}
