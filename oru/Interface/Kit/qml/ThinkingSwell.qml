import QtQuick
import Oru.Interface.Kit

// Three travelling waves in the palette's alert, accent and ink colours,
// filling the frame it is given. Still while reduced motion is on.
Item {
    id: root
    implicitWidth: 44
    implicitHeight: 14

    FrameAnimation {
        running: root.visible && !KitMotion.reduceMotion && !KitMotion.frozen
        onTriggered: canvas.requestPaint()
    }

    Canvas {
        id: canvas
        anchors.fill: parent
        // Hidden, it paints nothing (a soft shadow costs a good part of a
        // launch in software); it paints when it shows.
        onVisibleChanged: if (visible) requestPaint()
        onPaint: {
            if (!visible)
                return;
            const ctx = getContext("2d");
            ctx.reset();
            if (width <= 0 || height <= 0)
                return;
            const frame = KitMotion.swell(width, height, KitMotion.now(), KitMotion.reduceMotion);
            ctx.lineWidth = frame.lineWidth;
            ctx.lineCap = "round";
            ctx.lineJoin = "miter";
            ctx.miterLimit = 10;
            for (const wave of frame.waves) {
                const p = wave.points;
                ctx.strokeStyle = KitPalette.color(wave.role);
                ctx.beginPath();
                ctx.moveTo(p[0], p[1]);
                for (let i = 2; i < p.length; i += 2)
                    ctx.lineTo(p[i], p[i + 1]);
                ctx.stroke();
            }
        }
    }
    Connections {
        target: KitPalette
        function onColorsChanged() { canvas.requestPaint() }
    }
    Connections {
        target: KitMotion
        function onReduceMotionChanged() { canvas.requestPaint() }
        function onFrozenTimeChanged() { canvas.requestPaint() }
    }
    Accessible.ignored: true
}
