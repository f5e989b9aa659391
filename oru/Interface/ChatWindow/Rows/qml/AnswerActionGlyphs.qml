pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Oru.Interface.Kit
import Oru.Interface.ChatWindow.Rows

// A row of round icon buttons (AnswerActionGlyph), one per action of
// `actions` (each with its id, title, symbol and, when `tinted`, its ink and
// whether it is enabled). The pointer is followed here, once for the whole
// row rather than by every button: a press and a release on the same
// enabled button click it, that button is drawn pressed meanwhile, the
// pointing hand shows while the pointer is over an enabled button (one push
// as it enters one, one pop as it leaves it, is disabled, hidden or goes
// away under it), and the button's help shows after a while over it.
Item {
    id: group
    property var actions: []
    property bool tinted: false
    signal triggered(string id)

    implicitWidth: glyphs.implicitWidth
    implicitHeight: glyphs.implicitHeight

    // The enabled button under the pointer, the one held down, and the last
    // one hovered, which the help stays on as it goes (null: none).
    property AnswerActionGlyph hovered: null
    property AnswerActionGlyph held: null
    property AnswerActionGlyph helped: null

    function glyphAt(x: real, y: real): AnswerActionGlyph {
        const glyph = glyphs.childAt(x, y) as AnswerActionGlyph;
        return glyph && glyph.enabled ? glyph : null;
    }

    Row {
        id: glyphs
        spacing: 8
        Repeater {
            model: group.actions
            delegate: AnswerActionGlyph {
                id: glyph
                required property var modelData
                symbol: modelData.symbol
                help: modelData.title
                ink: group.tinted ? KitPalette.color(modelData.ink) : KitPalette.inkMuted
                enabled: group.tinted ? modelData.enabled : true
                pressed: area.pressed && group.held === glyph
                onClicked: group.triggered(modelData.id)
            }
        }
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
        if (over !== group.hovered)
            group.hovered = over;
    }
    // A button disabled under the pointer is no longer hovered; an enabled
    // one counts again as the pointer moves.
    readonly property bool hoveredEnabled: group.hovered !== null && group.hovered.enabled
    onHoveredEnabledChanged: if (!group.hoveredEnabled) group.hovered = null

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
    }

    HoverHandCursorModel {
        id: cursor
    }
    readonly property bool pointing: group.hovered !== null && group.visible
    onPointingChanged: group.pointing ? cursor.hover(true) : cursor.disappear()

    // The help of the button under the pointer, made the first time one is
    // hovered and then kept for this row.
    property ToolTip help: null
    onHoveredChanged: {
        if (!group.hovered)
            return;
        group.helped = group.hovered;
        if (!group.help)
            group.help = helpComponent.createObject(group) as ToolTip;
    }
    Component {
        id: helpComponent
        ToolTip {
            parent: group.helped
            delay: 700
            text: group.helped ? group.helped.help : ""
            visible: cursor.hovering && group.hovered !== null && text.length > 0
        }
    }
}
