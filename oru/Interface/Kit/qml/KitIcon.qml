import QtQuick
import Oru.Interface.Kit

// A symbol drawn by the "oruicon" provider, tinted. `size` is the point size
// the symbol is set at; the item is the square the glyph is drawn in.
Item {
    id: root
    property string name
    property color tint: KitPalette.kitLabel
    property real size: 17
    property int weight: KitType.Regular

    readonly property real box: KitIcons.boxSize(size)
    // Drawn the first time the symbol shows, then kept: many wait hidden
    // (behind a closed menu, a button not yet due) and most never show.
    property bool drawnOnce: false
    Component.onCompleted: drawnOnce = visible
    onVisibleChanged: if (visible) drawnOnce = true
    implicitWidth: box
    implicitHeight: box
    width: box
    height: box
    Accessible.ignored: true

    Image {
        anchors.fill: parent
        sourceSize.width: Math.ceil(root.box * 2)
        sourceSize.height: Math.ceil(root.box * 2)
        source: (root.drawnOnce || root.visible) && root.name.length > 0 ? KitIcons.source(root.name, root.tint, root.weight) : ""
        fillMode: Image.PreserveAspectFit
        smooth: true
        mipmap: true
        cache: false // the provider keeps its own pictures
    }
}
