import QtQuick
import Oru.Interface.Kit

// The glass behind floating panels: material fill, a hairline inside the
// edge and two soft shadows. Put it first inside the panel, filling it.
Item {
    id: root
    property real radius: 20
    property bool dark: KitPalette.dark
    readonly property var look: KitMotion.glass(dark)
    readonly property real bleed: 28

    Canvas {
        id: canvas
        x: -root.bleed
        y: -root.bleed
        width: root.width + 2 * root.bleed
        height: root.height + 2 * root.bleed
        // Hidden, it paints nothing (a soft shadow costs a good part of a
        // launch in software); it paints when it shows.
        onVisibleChanged: if (visible) requestPaint()
        onPaint: {
            if (!visible)
                return;
            const ctx = getContext("2d");
            ctx.reset();
            const w = root.width, h = root.height, r = Math.min(root.radius, w / 2, h / 2);
            if (w <= 0 || h <= 0)
                return;
            const look = root.look;
            ctx.translate(root.bleed, root.bleed);
            function shape(inset) {
                ctx.beginPath();
                ctx.roundedRect(inset, inset, w - 2 * inset, h - 2 * inset, Math.max(0, r - inset), Math.max(0, r - inset));
            }
            for (const s of [look.far, look.near]) {
                ctx.save();
                ctx.shadowColor = s.color;
                ctx.shadowBlur = s.radius;
                ctx.shadowOffsetX = s.x;
                ctx.shadowOffsetY = s.y;
                ctx.fillStyle = look.fill;
                shape(0);
                ctx.fill();
                ctx.restore();
            }
            ctx.fillStyle = look.fill;
            shape(0);
            ctx.fill();
            ctx.lineWidth = look.borderWidth;
            ctx.strokeStyle = look.border;
            shape(look.borderWidth / 2);
            ctx.stroke();
        }
    }
    onWidthChanged: canvas.requestPaint()
    onHeightChanged: canvas.requestPaint()
    onLookChanged: canvas.requestPaint()
    onRadiusChanged: canvas.requestPaint()
}
