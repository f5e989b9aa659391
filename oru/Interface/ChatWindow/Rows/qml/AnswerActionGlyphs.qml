pragma ComponentBehavior: Bound
import QtQuick
// The tip held is named by the controls' own type: naming the style's, or
// importing the style's controls at all, reads their files with this one.
import QtQuick.Templates as T
import Oru.Interface.ChatWindow.Rows

// A row of round icon buttons (AnswerActionGlyph): declared inside it, or
// one per action of `actions` beyond those. The pointer is followed here,
// once for the whole row rather than by every button: a press and a release
// on the same enabled button click it, that button is drawn pressed
// meanwhile, the pointing hand shows while the pointer is over an enabled
// button (one push as it enters one, one pop as it leaves it, is disabled,
// hidden or goes away under it), and the button's help shows after a while
// over it.
Item {
    id: group
    // The actions, each with its id, title, symbol and, when `tinted`, its ink
    // and whether it is enabled (none for a row whose buttons are declared
    // inside with their own actions).
    property var actions: []
    property bool tinted: false
    signal triggered(string id)

    implicitWidth: glyphs.implicitWidth
    implicitHeight: glyphs.implicitHeight

    // The enabled button under the pointer, the one held down, and the last
    // one hovered, which the help stays on as it goes (null: none). A button
    // disabled or hidden under the pointer is not hovered while it stays so.
    property AnswerActionGlyph pointed: null
    readonly property AnswerActionGlyph hovered: group.pointed && group.pointed.enabled && group.pointed.visible
                                                 ? group.pointed : null
    property AnswerActionGlyph held: null
    property AnswerActionGlyph helped: null

    function glyphAt(x: real, y: real): AnswerActionGlyph {
        const glyph = glyphs.childAt(x, y) as AnswerActionGlyph;
        return glyph && glyph.visible && glyph.enabled ? glyph : null;
    }
    // The held button is drawn pressed while the pointer holds it.
    onHeldChanged: group.drawHeld()
    function drawHeld() {
        for (let i = 0; i < glyphs.children.length; ++i) {
            const glyph = glyphs.children[i] as AnswerActionGlyph;
            if (glyph)
                glyph.pressed = area.pressed && glyph === group.held;
        }
    }

    // The buttons of `actions`: the ones declared inside are bound to the
    // first actions themselves, and the group makes more only for a row with
    // more actions (rather than a repeater: a repeater's model cost each row
    // more than its buttons). A change of the actions gives the buttons made
    // here their new ones (a button stays under the pointer as its action
    // turns to "Copied"), and makes or ends the difference. Made as the
    // actions first arrive, so the row has its height once it is made.
    onActionsChanged: group.arrange()
    function arrange() {
        const had = glyphs.children.length;
        const wanted = group.actions.length;
        for (let i = had - 1; i >= 0; --i) {
            const glyph = glyphs.children[i] as AnswerActionGlyph;
            if (!glyph.madeHere)
                continue;
            if (i < wanted) {
                glyph.action = group.actions[i];
            } else {
                glyph.parent = null;
                glyph.destroy();
            }
        }
        for (let i = had; i < wanted; ++i)
            glyphComponent.createObject(glyphs, {action: group.actions[i], madeHere: true});
    }
    Component {
        id: glyphComponent
        AnswerActionGlyph {
            id: glyph
            tinted: group.tinted
            onClicked: group.triggered(glyph.action.id)
        }
    }
    default property alias buttons: glyphs.data
    Row {
        id: glyphs
        spacing: 8
    }

    // Hover is only watched: the row's own hover, under the buttons, goes on.
    HoverHandler {
        id: hover
        enabled: group.visible
        onPointChanged: group.follow()
        onHoveredChanged: group.follow()
    }
    function follow() {
        const over = hover.hovered ? group.glyphAt(hover.point.position.x, hover.point.position.y) : null;
        if (over !== group.pointed)
            group.pointed = over;
    }
    MouseArea {
        id: area
        anchors.fill: parent
        // A press between the buttons, or on a disabled one, is not theirs.
        onPressed: (mouse) => {
            group.held = group.glyphAt(mouse.x, mouse.y);
            mouse.accepted = group.held !== null;
        }
        onReleased: (mouse) => {
            const glyph = group.held;
            group.held = null;
            if (glyph && glyph === group.glyphAt(mouse.x, mouse.y))
                glyph.clicked();
        }
        onCanceled: group.held = null
        onPressedChanged: group.drawHeld()
    }

    HoverHandCursorModel {
        id: cursor
    }
    readonly property bool pointing: group.hovered !== null && group.visible
    onPointingChanged: group.pointing ? cursor.hover(true) : cursor.disappear()

    // The help of the button under the pointer, read from its own file and
    // made the first time one is hovered, then kept for this row.
    property T.ToolTip help: null
    onHoveredChanged: {
        if (!group.hovered)
            return;
        group.helped = group.hovered;
        if (!group.help)
            group.help = Qt.createComponent(Qt.resolvedUrl("AnswerActionHelp.qml"))
                             .createObject(group, { group: group, cursor: cursor }) as T.ToolTip;
    }
}
