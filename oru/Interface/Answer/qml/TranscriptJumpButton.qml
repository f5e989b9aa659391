import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Answer

// The round "Jump to the latest" button. `buttonSize` is scaled with the text
// size; `shown` animates it in and out (a scale from 0.85 with a fade, ease-out).
Item {
    id: root
    property real buttonSize: TranscriptJumpLook.buttonSize
    property bool shown: true
    signal activated()

    readonly property real side: KitType.scaled(buttonSize)
    readonly property real bleed: TranscriptJumpLook.shadowRadius * 2 + TranscriptJumpLook.shadowOffsetY

    width: side
    height: side
    visible: opacity > 0
    opacity: shown ? 1 : 0
    scale: shown ? 1 : TranscriptJumpLook.hiddenScale
    transformOrigin: Item.Center
    objectName: TranscriptJumpLook.accessibilityIdentifier

    Behavior on opacity {
        NumberAnimation { duration: TranscriptJumpLook.showHideMs; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }
    Behavior on scale {
        NumberAnimation { duration: TranscriptJumpLook.showHideMs; easing.type: Easing.BezierSpline; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
    }

    Canvas {
        id: canvas
        x: -root.bleed
        y: -root.bleed
        width: root.width + 2 * root.bleed
        height: root.height + 2 * root.bleed
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const r = root.width / 2;
            if (r <= 0)
                return;
            ctx.translate(root.bleed, root.bleed);
            ctx.save();
            ctx.shadowColor = Qt.rgba(0, 0, 0, TranscriptJumpLook.shadowOpacity);
            ctx.shadowBlur = TranscriptJumpLook.shadowRadius;
            ctx.shadowOffsetX = 0;
            ctx.shadowOffsetY = TranscriptJumpLook.shadowOffsetY;
            ctx.fillStyle = KitPalette.surface;
            ctx.beginPath();
            ctx.arc(r, r, r, 0, 2 * Math.PI);
            ctx.fill();
            ctx.restore();
            ctx.lineWidth = 1;
            ctx.lineCap = "butt";
            ctx.lineJoin = "miter";
            ctx.miterLimit = 10;
            ctx.strokeStyle = KitPalette.line;
            ctx.beginPath();
            ctx.arc(r, r, r, 0, 2 * Math.PI);
            ctx.stroke();
        }
    }
    onWidthChanged: canvas.requestPaint()
    Connections {
        target: KitPalette
        function onColorsChanged() { canvas.requestPaint() }
    }

    KitIcon {
        anchors.centerIn: parent
        name: TranscriptJumpLook.symbol
        size: KitType.scaled(TranscriptJumpLook.symbolSize)
        weight: KitType.Semibold
        tint: KitPalette.ink
    }

    MouseArea {
        anchors.fill: parent
        enabled: root.shown
        onClicked: root.activated()
    }

    Accessible.role: Accessible.Button
    Accessible.name: TranscriptJumpLook.accessibilityLabel
    Accessible.onPressAction: root.activated()
}
