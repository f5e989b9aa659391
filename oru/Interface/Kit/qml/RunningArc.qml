import QtQuick
import Oru.Interface.Kit

// 30 % of a circle, turning clockwise once per second with the clock; still
// (at angle 0) while reduced motion is on.
Item {
    id: root
    property color color: KitPalette.kitLabel
    width: 42
    height: 42
    // Set from the clock when made, at every frame while it turns, and when
    // the clock is frozen or motion reduced: read as a property, so a frame
    // makes no script garbage however many arcs turn.
    Component.onCompleted: root.rotation = KitMotion.arcAngleNow

    FrameAnimation {
        running: root.visible && !KitMotion.reduceMotion && !KitMotion.frozen
        onTriggered: root.rotation = KitMotion.arcAngleNow
    }
    Connections {
        target: KitMotion
        function onFrozenTimeChanged() { root.rotation = KitMotion.arcAngleNow }
        function onReduceMotionChanged() { root.rotation = KitMotion.arcAngleNow }
    }

    Canvas {
        id: canvas
        anchors.centerIn: parent
        width: root.width + 2
        height: root.height + 2
        // Hidden, it paints nothing (a soft shadow costs a good part of a
        // launch in software); it paints when it shows.
        onVisibleChanged: if (visible) requestPaint()
        onPaint: {
            if (!visible)
                return;
            const ctx = getContext("2d");
            ctx.reset();
            ctx.strokeStyle = root.color;
            ctx.lineWidth = 1.5;
            ctx.lineCap = "round";
            ctx.lineJoin = "miter";
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, root.width / 2, 0, 0.3 * 2 * Math.PI, false);
            ctx.stroke();
        }
    }
    onColorChanged: canvas.requestPaint()
    Accessible.ignored: true
}
