import QtQuick
import Oru.Interface.Memory

// The suggestion card under an answer: the kept line once the suggestion was
// kept, the offer with Keep and Not now, or the changed-before line alone.
// Nothing (zero height) otherwise; SuggestionCardModel decides which.
Item {
    id: root
    property var message
    readonly property alias model: card

    implicitHeight: shownItem ? shownItem.implicitHeight : 0
    visible: shownItem !== null
    readonly property Item shownItem: card.shown === "kept" ? kept
        : card.shown === "body" ? body
        : card.shown === "stale" ? staleLine : null

    Accessible.ignored: shownItem === null

    SuggestionCardModel {
        id: card
        message: root.message
    }

    SuggestionKeptLine {
        id: kept
        objectName: "suggestionKeptLine"
        width: root.width
        visible: card.shown === "kept"
        message: card.shown === "kept" ? root.message : null
    }
    SuggestionBody {
        id: body
        objectName: "suggestionBody"
        width: root.width
        visible: card.shown === "body"
        card: card
    }
    SuggestionStaleLine {
        id: staleLine
        objectName: "suggestionStaleLine"
        width: root.width
        visible: card.shown === "stale"
        text: card.staleLine
    }

    // What a keep wrote, told to assistive technology.
    Text {
        visible: false
        text: card.announcement
        Accessible.role: Accessible.AlertMessage
        Accessible.name: card.announcement
    }
}
