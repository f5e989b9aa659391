pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Kit

// One entry of the used-memory list: a heading, a note, a note title (which
// opens the note while it is still in Memory) or an earlier conversation.
Column {
    id: root
    required property var modelData
    signal open(int index)

    readonly property string kind: root.modelData.kind
    // The person's reading size applies.
    ReaderType.reading: true

    Text {
        width: root.width
        visible: root.kind === "heading"
        text: root.modelData.text
        font: KitType.brand(14 * ReaderType.scale, KitType.Semibold)
        color: KitPalette.ink
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    Text {
        width: root.width
        visible: root.kind === "note"
        text: root.modelData.text
        font: KitType.brand(14 * ReaderType.scale, KitType.Regular)
        color: KitPalette.inkMuted
        wrapMode: Text.Wrap
    }

    Item {
        id: titleRow
        width: root.width
        visible: root.kind === "title"
        implicitHeight: visible ? Math.max(48, titleColumn.implicitHeight) : 0
        readonly property bool opens: visible && root.modelData.opens
        opacity: titleRow.opens ? KitControls.plainOpacity(titleArea.pressed, true) : 1

        Column {
            id: titleColumn
            width: parent.width
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Text {
                width: parent.width
                text: titleRow.visible ? root.modelData.text : ""
                font: KitType.brand(15 * ReaderType.scale, titleRow.visible && root.modelData.strong ? KitType.Semibold : KitType.Regular)
                color: titleRow.visible ? KitPalette.color(root.modelData.ink) : KitPalette.ink
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
            Text {
                width: parent.width
                visible: titleRow.visible && root.modelData.detail.length > 0
                text: visible ? root.modelData.detail : ""
                font: KitType.brand(12 * ReaderType.scale, KitType.Regular)
                color: KitPalette.inkFaint
                wrapMode: Text.Wrap
                Accessible.ignored: true
            }
        }
        MouseArea {
            id: titleArea
            anchors.fill: parent
            enabled: titleRow.opens
            cursorShape: titleRow.opens ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: root.open(root.modelData.index)
        }
        Accessible.role: titleRow.opens ? Accessible.Button : Accessible.StaticText
        Accessible.name: titleRow.visible ? root.modelData.accessibleName : ""
        Accessible.description: titleRow.visible ? root.modelData.hint : ""
        Accessible.onPressAction: if (titleRow.opens) root.open(root.modelData.index)
    }

    Column {
        width: root.width
        visible: root.kind === "conversation"
        spacing: 2
        Accessible.role: Accessible.StaticText
        Accessible.name: visible ? root.modelData.accessibleName : ""
        Text {
            width: parent.width
            text: parent.visible ? root.modelData.text : ""
            font: KitType.brand(15 * ReaderType.scale, KitType.Regular)
            color: KitPalette.ink
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
        Text {
            width: parent.width
            text: parent.visible ? root.modelData.day : ""
            font: KitType.brand(12 * ReaderType.scale, KitType.Regular)
            color: KitPalette.inkFaint
            wrapMode: Text.Wrap
            Accessible.ignored: true
        }
    }
}
