import QtQuick
import QtQuick.Controls

// Brings a card that waits for the person whole into the scrolling view
// around it, and keeps it there while things settle.
//
// When `card` shows and `pending` says the person has not been brought to it
// yet, the view scrolls just far enough for the whole card to show, with a
// little room around it; a card taller than the view shows its lower edge,
// where its buttons are. Then the card's row grows as it is laid out, the
// view loses height to the errand's strip below it, and the transcript's own
// follow may lift the question above it back to the top: after each, the card
// is looked at again and brought back, until the reader moves the view
// themselves (drag, flick, wheel or scroll bar) or the card goes. Outside a
// scrolling view it does nothing.
//
// Not drawn: a positioner leaves it out.
Item {
    id: keeper
    required property Item card
    // The card is new to the person; `revealed` is emitted once it is taken.
    required property bool pending
    // Room left between the card and the view's edges, when there is room.
    property real margin: 14
    signal revealed()

    readonly property bool keeping: keeper.holding && keeper.card.visible
    property bool holding: false

    visible: false

    // The nearest scrolling view around the card; null when there is none.
    readonly property Flickable scroller: {
        for (let p = keeper.card.parent; p; p = p.parent) {
            if (p instanceof Flickable)
                return p as Flickable;
        }
        return null;
    }
    // The card's top in the scroller's content (the frame contentY is
    // measured in); NaN while the card is not inside it. Reading each
    // holder's y makes this follow every move of the card or its rows.
    readonly property real topInContent: {
        const s = keeper.scroller;
        if (!s)
            return NaN;
        let y = 0;
        let p = keeper.card;
        for (; p && p !== s.contentItem; p = p.parent)
            y += p.y;
        return p ? y : NaN;
    }
    // The reader has the view in hand: dragging, flicking, the wheel's glide
    // or the scroll bar's handle.
    readonly property bool readerHolds: {
        const s = keeper.scroller;
        if (!s)
            return false;
        // Through the property, so the QML tools see the scroll bar's type.
        const bar = keeper.scroller.ScrollBar.vertical as ScrollBar;
        return s.moving || s.dragging || (bar !== null && bar.pressed);
    }

    function begin() {
        if (!keeper.card.visible || !keeper.pending || !keeper.scroller)
            return;
        keeper.holding = true;
        keeper.revealed();
        keeper.look();
    }

    // Where the view's top must be for the card to show, from `from`. A view
    // that already shows all of a card that fits, or the lower edge of a
    // taller one in its lower half, stays: the transcript's own follow, which
    // keeps the end of the conversation in view, is never fought. Otherwise
    // the least scroll that shows it, with a little room when there is room.
    function wantedTop(from: real, viewHeight: real, top: real, height: real): real {
        const slack = 0.5;
        const bottom = top + height;
        const room = viewHeight - height;
        if (room < 0) {
            const lowerShown = bottom <= from + viewHeight + slack && bottom >= from + viewHeight / 2;
            return lowerShown ? from : bottom - viewHeight;
        }
        if (top >= from - slack && bottom <= from + viewHeight + slack)
            return from;
        const edge = Math.min(keeper.margin, room / 2);
        if (bottom > from + viewHeight)
            return bottom + edge - viewHeight;
        return top - edge;
    }

    function look() {
        const s = keeper.scroller;
        if (!keeper.keeping || !s || s.height <= 0 || isNaN(keeper.topInContent))
            return;
        const least = s.originY - s.topMargin;
        const most = Math.max(least, s.originY + s.contentHeight + s.bottomMargin - s.height);
        const want = Math.max(least, Math.min(most,
            keeper.wantedTop(s.contentY, s.height, keeper.topInContent, keeper.card.height)));
        if (Math.abs(want - s.contentY) > 0.5)
            // Written through the property: Qt 6.4's QML compiler crashes on
            // a write through a const local.
            keeper.scroller.contentY = want;
    }

    // Changes come in bursts while a row is laid out: one look after them.
    function lookSoon() {
        if (keeper.keeping && !soon.running)
            soon.start();
    }
    Timer {
        id: soon
        interval: 0
        onTriggered: keeper.look()
    }

    onPendingChanged: keeper.begin()
    onTopInContentChanged: keeper.lookSoon()
    onReaderHoldsChanged: {
        if (keeper.readerHolds)
            keeper.holding = false;
    }
    onScrollerChanged: keeper.begin()
    Component.onCompleted: keeper.begin()

    Connections {
        target: keeper.card
        function onVisibleChanged() {
            if (keeper.card.visible)
                keeper.begin();
            else
                keeper.holding = false;
        }
        function onHeightChanged() { keeper.lookSoon(); }
    }
    Connections {
        target: keeper.scroller
        function onHeightChanged() { keeper.lookSoon(); }
        function onContentHeightChanged() { keeper.lookSoon(); }
        function onContentYChanged() { keeper.lookSoon(); }
    }
}
