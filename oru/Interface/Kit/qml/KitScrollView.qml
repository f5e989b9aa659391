import QtQuick
import QtQuick.Templates as T

// A scroll view on the controls' own type with the kit's scroll bar at its
// side, for content that scrolls only down (it has no bar across): the
// style's view and bar are files of their own, compiled on the engine's
// loading thread before the window's first frame.
// The bar is set here, in the view's own type, so that it is there before
// any content: the view hands its scrolling area to the bars it has when the
// first content makes that area, and a bar set beside the content, in the
// same object, came after it and was never told (its thumb never showed).
T.ScrollView {
    id: view

    T.ScrollBar.vertical: KitScrollBar {
        parent: view
        x: view.mirrored ? 0 : view.width - width
        y: view.topPadding
        height: view.availableHeight
    }
}
