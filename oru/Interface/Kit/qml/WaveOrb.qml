import QtQuick
import Oru.Interface.Kit

// The wave emblem: sky, sun, water and crest in a circle with a soft glow.
// Its colours are fixed; it always moves (reduced motion does not stop it).
Item {
    id: root
    property real size: 56
    property real phase // driven by the animation below, from 0
    readonly property var g: KitMotion.orb(size)
    width: size
    height: size

    NumberAnimation on phase {
        from: 0
        to: 2 * Math.PI
        duration: 2400
        loops: Animation.Infinite
        running: root.visible && !KitMotion.frozen
    }

    readonly property real bleed: g.glowRadius * 1.5

    // The glow: the circle's soft shadow. It does not move with the waves, so
    // it is painted once per size and look, under the moving picture: a soft
    // shadow this wide costs tens of milliseconds in software, far more than
    // a frame may take.
    Canvas {
        id: glow
        objectName: "waveOrbGlow"
        // Painted at half the size and shown twice as large: the glow is soft
        // all over, and half the blur on a quarter of the pixels costs a
        // small part of the whole.
        x: -root.bleed
        y: -root.bleed
        width: (root.size + 2 * root.bleed) / 2
        height: (root.size + 2 * root.bleed) / 2
        scale: 2
        transformOrigin: Item.TopLeft
        // Hidden, it paints nothing; it paints when it shows.
        onVisibleChanged: if (visible) requestPaint()
        onPaint: {
            if (!visible)
                return;
            const ctx = getContext("2d");
            ctx.reset();
            const s = root.size / 2, g = root.g;
            if (s <= 0)
                return;
            ctx.translate(root.bleed / 2, root.bleed / 2);
            // Only the shadow lands here: the circle is drawn a canvas away
            // and its shadow brought back.
            const away = width + height;
            ctx.shadowColor = g.glow;
            ctx.shadowBlur = g.glowRadius / 2;
            ctx.shadowOffsetX = away;
            ctx.fillStyle = g.skyBottom;
            ctx.beginPath();
            ctx.arc(s / 2 - away, s / 2, s / 2, 0, 2 * Math.PI);
            ctx.fill();
        }
    }

    // The circle, then the sky, the sun, the water and the crest clipped to
    // it: painted with each step of the waves, with no shadow.
    Canvas {
        id: canvas
        objectName: "waveOrbWaves"
        x: -root.bleed
        y: -root.bleed
        width: root.size + 2 * root.bleed
        height: root.size + 2 * root.bleed
        onVisibleChanged: if (visible) requestPaint()
        onPaint: {
            if (!visible)
                return;
            const ctx = getContext("2d");
            ctx.reset();
            const s = root.size, g = root.g;
            if (s <= 0)
                return;
            ctx.translate(root.bleed, root.bleed);
            ctx.fillStyle = g.skyBottom;
            ctx.beginPath();
            ctx.arc(s / 2, s / 2, s / 2, 0, 2 * Math.PI);
            ctx.fill();
            ctx.save();
            ctx.beginPath();
            ctx.arc(s / 2, s / 2, s / 2, 0, 2 * Math.PI);
            ctx.clip();
            const sky = ctx.createLinearGradient(0, 0, 0, s);
            sky.addColorStop(0, g.skyTop);
            sky.addColorStop(1, g.skyBottom);
            ctx.fillStyle = sky;
            ctx.fillRect(0, 0, s, s);
            ctx.fillStyle = g.sun;
            ctx.beginPath();
            ctx.arc(g.sunX, g.sunY, g.sunDiameter / 2, 0, 2 * Math.PI);
            ctx.fill();
            const water = KitMotion.waterline(s, s, root.phase, g.level, false);
            const sea = ctx.createLinearGradient(0, 0, 0, s);
            sea.addColorStop(0, g.waterTop);
            sea.addColorStop(1, g.waterBottom);
            ctx.fillStyle = sea;
            ctx.beginPath();
            ctx.moveTo(water[0], water[1]);
            for (let i = 2; i < water.length; i += 2)
                ctx.lineTo(water[i], water[i + 1]);
            ctx.closePath();
            ctx.fill();
            const crest = KitMotion.waterline(s, s, root.phase, g.level, true);
            ctx.strokeStyle = g.crest;
            ctx.lineWidth = g.crestWidth;
            ctx.lineCap = "butt";
            ctx.lineJoin = "miter";
            ctx.beginPath();
            ctx.moveTo(crest[0], crest[1]);
            for (let j = 2; j < crest.length; j += 2)
                ctx.lineTo(crest[j], crest[j + 1]);
            ctx.stroke();
            ctx.restore();
        }
    }
    onPhaseChanged: canvas.requestPaint()
    onGChanged: {
        glow.requestPaint();
        canvas.requestPaint();
    }
    Accessible.ignored: true
}
