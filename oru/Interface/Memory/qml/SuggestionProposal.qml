import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// One pane of note text on a suggestion card: an optional caption and the
// text as Markdown (never loading pictures). A long text stands clipped to
// 120 points behind "Show all" until opened.
Column {
    id: root
    property string caption
    property string text
    property bool isLong: false
    property bool open: false
    spacing: 4

    Text {
        width: root.width
        visible: root.caption !== ""
        text: root.caption
        textFormat: Text.PlainText
        font: KitType.brand(12, KitType.Semibold)
        color: KitPalette.inkFaint
    }
    Item {
        width: root.width
        height: root.isLong && !root.open ? Math.min(120, answer.implicitHeight) : answer.implicitHeight
        clip: true
        MarkdownAnswer {
            id: answer
            width: parent.width
            prose: root.text
            sources: []
            isStreaming: false
            systemFace: false
            bodySize: 18
            offlineImages: true
        }
    }
    Item {
        visible: root.isLong
        implicitWidth: Math.max(44, toggle.implicitWidth)
        implicitHeight: 44
        Text {
            id: toggle
            anchors.verticalCenter: parent.verticalCenter
            text: root.open ? qsTr("Show less") : qsTr("Show all")
            font: KitType.brand(13, KitType.Semibold)
            color: KitPalette.accent
        }
        MouseArea {
            id: area
            anchors.fill: parent
            onClicked: root.open = !root.open
        }
        Accessible.role: Accessible.Button
        Accessible.name: toggle.text
        Accessible.onPressAction: root.open = !root.open
    }
}
