import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// The answer's first take: a heading (with the thinking swell while it is
// current) over the text. One accessibility element.
Item {
    id: root
    // Its texts that hold nothing stop following the transcript's moves
    // (see TextViewport).
    Component.onCompleted: TextViewport.settle(root)
    property string text
    property bool superseded: false

    FirstTakeCardModel {
        id: card
        text: root.text
        superseded: root.superseded
    }

    width: parent ? parent.width : 360
    implicitHeight: column.implicitHeight
    height: implicitHeight

    Column {
        id: column
        width: root.width
        spacing: 6

        Row {
            spacing: 8
            height: Math.max(heading.implicitHeight, swell.visible ? swell.height : 0)
            Text {
                id: heading
                anchors.verticalCenter: parent.verticalCenter
                text: card.heading
                textFormat: Text.PlainText
                font: {
                    const f = KitType.brand(10, KitType.Semibold);
                    f.letterSpacing = 0.6;
                    return f;
                }
                color: KitPalette.inkFaint
                Accessible.ignored: true
            }
            ThinkingSwell {
                id: swell
                anchors.verticalCenter: parent.verticalCenter
                visible: card.showsSwell
                width: 44
                height: 14
            }
        }
        Text {
            id: body
            width: parent.width
            text: card.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: KitType.style(KitType.Body, false, KitType.Regular)
            lineHeightMode: Text.FixedHeight
            lineHeight: metrics.lineSpacing + 9
            color: KitPalette.color(card.textRole)
            Accessible.ignored: true
            FontMetrics {
                id: metrics
                font: body.font
            }
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: card.accessibilityLabel
}
