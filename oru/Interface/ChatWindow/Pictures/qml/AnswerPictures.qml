pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Oru.Interface.Answer
import Oru.Interface.ChatWindow.Pictures

// The pictures of a message, one rounded tile each (at most 420 points
// wide), with their caption bands when the message is a comparison. Clicking
// a tile opens the picture viewer at that picture.
//
//   AnswerPictures { message: row.message; availableWidth: row.width }
//
// Set `opensViewer` false to open the viewer elsewhere from `openPicture`.
Column {
    id: root
    property Message message
    property bool opensViewer: true
    // The width the row offers; tiles are never wider than 420 points.
    property real availableWidth: strip.maxTileWidth
    signal openPicture(int position)

    spacing: 8
    Accessible.role: strip.isComparison ? Accessible.Grouping : Accessible.NoRole
    Accessible.name: strip.summary

    AnswerPicturesModel {
        id: strip
        message: root.message
        onOpenRequested: (position) => {
            root.openPicture(position);
            if (root.opensViewer)
                root.openViewer(position);
        }
    }

    // The viewer, with the dialog module its Save uses, is read from its own
    // file the first time a picture opens rather than with every answer: a
    // chat of many answers loads neither until a picture is clicked.
    function openViewer(position: int) {
        const viewer = Qt.createComponent("PictureViewerWindow.qml");
        const window = viewer.createObject(null, { message: root.message, startIndex: position,
                                                   transientParent: root.Window.window }) as Window;
        if (window)
            window.show();
        else
            console.warn("the picture viewer could not be made:", viewer.errorString());
    }

    Repeater {
        model: strip
        delegate: Item {
            id: tile
            required property int position
            required property PictureImage picture
            required property real aspect
            required property string bandText
            required property string label

            width: Math.min(strip.maxTileWidth, root.availableWidth)
            height: width / tile.aspect

            Rectangle {
                anchors.fill: parent
                visible: tile.picture === null
                radius: 12
                color: CaptionBands.placeholderGrey
            }
            PictureFace {
                anchors.fill: parent
                visible: tile.picture !== null
                picture: tile.picture
                stretch: true
                radius: 12
            }
            CaptionBand {
                text: tile.bandText
                panelWidth: tile.width
                panelHeight: tile.height
            }
            MouseArea {
                id: area
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: strip.open(tile.position)
            }
            ToolTip.visible: area.containsMouse
            ToolTip.delay: 800
            ToolTip.text: strip.helpText
            Accessible.role: Accessible.Button
            Accessible.name: tile.label
            Accessible.onPressAction: strip.open(tile.position)
        }
    }
}
