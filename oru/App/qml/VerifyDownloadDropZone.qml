import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.App

// Where the release's files are dropped: the seal, what is still needed, the
// file panel button and, while a check runs, a spinner; behind it a rounded
// rectangle outlined by a dashed hairline. Every drop goes to the view model;
// nothing lights up while a drag hovers.
Item {
    id: zone
    objectName: "verifyDropZone"
    required property VerifyDownloadView view

    implicitHeight: Math.max(110, column.implicitHeight + 24)

    Canvas {
        id: outline
        anchors.fill: parent
        readonly property color stroke: KitPalette.line
        onStrokeChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            // Inside the edge: the line's centre sits half its width in.
            const w = 1.5, r = 12, x = w / 2, y = w / 2;
            const right = width - w / 2, bottom = height - w / 2;
            ctx.lineWidth = w;
            ctx.strokeStyle = outline.stroke;
            ctx.setLineDash([6 / w, 6 / w]); // in line widths
            ctx.beginPath();
            ctx.moveTo(x + r, y);
            ctx.arcTo(right, y, right, bottom, r);
            ctx.arcTo(right, bottom, x, bottom, r);
            ctx.arcTo(x, bottom, x, y, r);
            ctx.arcTo(x, y, right, y, r);
            ctx.closePath();
            ctx.stroke();
        }
    }

    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 6

        KitIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: zone.view.sealSymbol
            size: 26
            tint: KitPalette.accent
        }
        Text {
            objectName: "verifyStatusLine"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: zone.view.statusLine
            font: KitType.brand(12, KitType.Semibold)
            color: KitPalette.ink
        }
        Button {
            objectName: "verifyChoose"
            anchors.horizontalCenter: parent.horizontalCenter
            text: zone.view.chooseTitle
            font: KitType.brand(11, KitType.Regular)
            padding: 4
            leftPadding: 10
            rightPadding: 10
            onClicked: zone.view.chooseFiles()
        }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: zone.view.working
            running: zone.view.working
            implicitWidth: 18
            implicitHeight: 18
        }
    }

    DropArea {
        anchors.fill: parent
        onEntered: (drag) => drag.accept(Qt.CopyAction)
        onDropped: (drop) => {
            zone.view.accept(drop.urls);
            drop.accept(Qt.CopyAction);
        }
    }
}
