import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand

// The errand's transcript. For now it shows the errand's result once there is one.
Item {
    id: root
    required property ErrandTranscriptModel transcript

    implicitWidth: 400
    implicitHeight: result.visible ? result.implicitHeight : 0

    Text {
        id: result
        objectName: "transcriptResult"
        visible: root.transcript.hasResult
        width: root.width
        text: root.transcript.resultText
        textFormat: Text.PlainText
        font: KitType.brand(14, KitType.Regular)
        color: KitPalette.kitLabel
        wrapMode: Text.Wrap
    }
}
