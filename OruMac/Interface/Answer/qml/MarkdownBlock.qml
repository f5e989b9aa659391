import QtQuick
import Oru.Kit
import Oru.Answer

// One block of an answer: the space above it, quote bars, the list marker
// and the content (text, code, table, image or rule). Every value comes
// from the model's roles.
Item {
    id: block
    required property int index
    required property string kind
    required property bool shown
    required property real gap
    required property real indent
    required property var quoteBars
    required property var marker
    required property string richText
    required property font blockFont
    required property color textColor
    required property string code
    required property var codeInfo
    required property string codeHtml
    required property string imageSource
    required property string imageAlt
    required property var table
    property MarkdownAnswerModel answer
    readonly property var look: answer ? answer.look : ({})

    height: shown ? gap + content.height : 0
    visible: shown
    opacity: 1

    Component.onCompleted: {
        if (answer && answer.animateChanges)
            fadeIn.start();
    }
    NumberAnimation {
        id: fadeIn
        target: block
        property: "opacity"
        from: 0
        to: 1
        duration: block.answer ? block.answer.changeDuration : 0
        easing.type: Easing.OutQuad
    }

    Repeater {
        model: block.quoteBars
        delegate: Rectangle {
            required property var modelData
            x: modelData.x
            y: modelData.top
            width: block.look.quoteBarWidth
            height: Math.max(0, block.height - modelData.top)
            color: block.look.quoteBarColor
        }
    }

    Loader {
        id: content
        x: block.indent
        y: block.gap
        width: Math.max(0, block.width - block.indent)
        sourceComponent: block.kind === "code" ? codeComponent
                       : block.kind === "table" ? tableComponent
                       : block.kind === "rule" ? ruleComponent
                       : block.kind === "image" ? imageComponent
                       : textComponent
    }

    // List marker, on the first line of the item's first block.
    Text {
        id: markerText
        visible: block.marker.kind === "bullet" || block.marker.kind === "number"
        x: block.marker.x !== undefined ? block.marker.x : 0
        y: block.gap + (content.item ? content.item.baselineOffset : 0) - baselineOffset
        width: block.marker.width !== undefined ? block.marker.width : 0
        horizontalAlignment: Text.AlignRight
        text: block.marker.text !== undefined ? block.marker.text : ""
        font: block.marker.font !== undefined ? block.marker.font : block.blockFont
        color: block.marker.color !== undefined ? block.marker.color : block.textColor
        Accessible.ignored: true
    }
    Item {
        id: taskBox
        visible: block.marker.kind === "taskOpen" || block.marker.kind === "taskDone"
        readonly property real box: block.marker.box !== undefined ? block.marker.box : 0
        x: (block.marker.x !== undefined ? block.marker.x : 0) + (block.marker.width !== undefined ? block.marker.width : 0) - box
        y: block.gap + (content.item ? content.item.baselineOffset : 0) - box * 0.88
        width: box
        height: box
        Rectangle {
            anchors.fill: parent
            visible: block.marker.kind === "taskOpen"
            radius: parent.box * 0.22
            color: "transparent"
            border.width: Math.max(1, parent.box / 12)
            border.color: block.marker.boxColor !== undefined ? block.marker.boxColor : block.textColor
        }
        Rectangle {
            anchors.fill: parent
            visible: block.marker.kind === "taskDone"
            radius: parent.box * 0.22
            color: block.marker.boxColor !== undefined ? block.marker.boxColor : block.textColor
            KitIcon {
                anchors.centerIn: parent
                name: "checkmark"
                size: parent.width * 0.62
                weight: KitType.Bold
                tint: KitPalette.onAction
            }
        }
        Accessible.role: Accessible.CheckBox
        Accessible.checked: block.marker.kind === "taskDone"
    }

    Component {
        id: textComponent
        TextEdit {
            readOnly: true
            selectByMouse: true
            persistentSelection: false
            textFormat: TextEdit.RichText
            wrapMode: TextEdit.Wrap
            text: block.richText
            font: block.blockFont
            color: block.textColor
            selectionColor: block.look.selectionColor
            selectedTextColor: block.textColor
            onLinkActivated: (link) => block.answer.activateLink(link)
            Accessible.role: block.kind === "heading" ? Accessible.Heading : Accessible.StaticText
            HoverHandler {
                cursorShape: parent.hoveredLink !== "" ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
        }
    }

    Component {
        id: codeComponent
        OruCodeBlock {
            code: block.code
            info: block.codeInfo
            html: block.codeHtml
            look: block.look
        }
    }

    Component {
        id: tableComponent
        MarkdownTable {
            table: block.table
            answer: block.answer
        }
    }

    Component {
        id: ruleComponent
        Item {
            implicitHeight: block.look.ruleThickness
            height: implicitHeight
            Rectangle {
                width: parent.width
                height: parent.height
                color: block.look.ruleColor
            }
        }
    }

    Component {
        id: imageComponent
        Image {
            source: block.imageSource
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            readonly property real natural: sourceSize.width > 0 ? sourceSize.width : 0
            width: Math.min(parent ? parent.width : 0, natural)
            height: natural > 0 ? width * sourceSize.height / sourceSize.width : 0
            Accessible.role: Accessible.Graphic
            Accessible.name: block.imageAlt
        }
    }
}
