import QtQuick
import Oru.Interface.Kit

// A cited page's picture, 176 x 110 with rounded corners, linking to the
// page. While it loads, or when it cannot be loaded, a "photo" placeholder.
Item {
    id: root
    // {n, image, shows}
    required property var picture
    signal clicked()

    visible: root.picture.shows
    implicitWidth: visible ? 176 : 0
    implicitHeight: 110

    Rectangle {
        id: face
        anchors.fill: parent
        radius: 12
        color: KitPalette.surface
        clip: true
        KitIcon {
            anchors.centerIn: parent
            visible: image.status !== Image.Ready
            name: "photo"
            size: 22
            tint: KitPalette.inkFaint
        }
        Image {
            id: image
            anchors.fill: parent
            source: root.picture.image
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            visible: status === Image.Ready
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: root.clicked()
    }
    HoverHandCursor {}
    Accessible.role: Accessible.Link
    Accessible.name: qsTr("Source %1").arg(root.picture.n)
    Accessible.onPressAction: root.clicked()
}
