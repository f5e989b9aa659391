pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Sources

// A PDF source: the pages one under the other with a gap between them (one
// page wide, scrolled continuously), each scaled to the width, with the
// page the model chose at the top. Every page's height is known before it is
// drawn, so the view can go to the page at once.
Rectangle {
    id: root
    required property PdfSourceViewer viewer
    // The chosen page has been drawn (pages are drawn on a worker).
    property bool pageShown: false

    color: KitPalette.kitWindowBackground

    ListView {
        id: pages
        anchors.fill: parent
        clip: true
        spacing: root.viewer.pageGap
        model: root.viewer.pageCount
        delegate: Item {
            id: page
            required property int index
            width: pages.width
            height: root.viewer.pageHeightAt(index, pages.width)
            PdfPageItem {
                anchors.fill: parent
                anchors.leftMargin: root.viewer.pageMargin
                anchors.rightMargin: root.viewer.pageMargin
                viewer: root.viewer
                page: page.index
                onReadyChanged: if (ready && page.index === root.viewer.pageIndex) root.pageShown = true
            }
        }
        Component.onCompleted: positionViewAtIndex(root.viewer.pageIndex, ListView.Beginning)
        ScrollBar.vertical: ScrollBar {}
    }
}
