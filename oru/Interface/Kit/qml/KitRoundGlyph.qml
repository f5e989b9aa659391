import QtQuick
import Oru.Interface.Kit

// A glyph on a 34-point disc of the control background, with a faint white
// ring in a dark appearance, in a 44 x 44 clickable square. Show a symbol
// (`symbol`) or a text (`glyphText`, `glyphFont`), or put any item inside.
Item {
    id: root
    property color tint: KitPalette.kitSecondaryLabel
    property string symbol
    property real symbolSize: 18
    property int symbolWeight: KitType.Regular
    property string glyphText
    property font glyphFont: KitType.system(18, KitType.Semibold)
    property bool interactive: true
    readonly property alias pressed: area.pressed
    default property alias content: holder.data
    signal clicked()

    implicitWidth: 44
    implicitHeight: 44
    opacity: interactive ? KitControls.plainOpacity(area.pressed, root.enabled) : 1

    Rectangle {
        id: disc
        anchors.centerIn: parent
        width: 34
        height: 34
        radius: 17
        color: KitPalette.kitControlBackground
    }
    Item {
        id: holder
        anchors.fill: disc
        KitIcon {
            anchors.centerIn: parent
            visible: root.symbol.length > 0
            name: root.symbol
            size: root.symbolSize
            weight: root.symbolWeight
            tint: root.tint
        }
        Text {
            anchors.centerIn: parent
            visible: root.glyphText.length > 0
            text: root.glyphText
            // A disc that shows a symbol measures the window's own font, not
            // one of its own nothing is drawn with.
            font: KitType.whenShown(root.glyphText.length > 0, root.glyphFont)
            color: root.tint
        }
    }
    // The ring, drawn inside the disc's edge; a light appearance has none,
    // and a clear ring would still be walked and tested on every frame.
    Rectangle {
        objectName: "roundGlyphRing"
        readonly property color ring: KitControls.roundGlyphRing(KitPalette.dark)
        anchors.fill: disc
        visible: ring.a > 0
        radius: 17
        color: "transparent"
        border.width: 0.5
        border.color: ring
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: root.interactive && root.enabled
        onClicked: root.clicked()
    }
}
