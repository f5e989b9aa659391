import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Memory

// The suggestion card under an answer: the kept line once the suggestion was
// kept, the offer with Keep and Not now, or the changed-before line alone.
// Nothing (zero height) otherwise; SuggestionCardModel decides which.
Item {
    id: root
    property var message
    readonly property alias model: cardModel

    implicitHeight: shownItem ? shownItem.implicitHeight : 0
    visible: shownItem !== null
    readonly property Item shownItem: cardModel.shown === "kept" ? kept
        : cardModel.shown === "body" ? body
        : cardModel.shown === "stale" ? staleLine : null

    Accessible.ignored: shownItem === null

    SuggestionCardModel {
        id: cardModel
        message: root.message
    }

    SuggestionKeptLine {
        id: kept
        objectName: "suggestionKeptLine"
        width: root.width
        visible: cardModel.shown === "kept"
        message: cardModel.shown === "kept" ? root.message : null
    }
    SuggestionBody {
        id: body
        objectName: "suggestionBody"
        width: root.width
        visible: cardModel.shown === "body"
        card: cardModel
    }
    SuggestionStaleLine {
        id: staleLine
        objectName: "suggestionStaleLine"
        width: root.width
        visible: cardModel.shown === "stale"
        text: cardModel.staleLine
    }

    // What a keep wrote, told to screen readers.
    KitAnnouncement {
        objectName: "suggestionAnnouncement"
        text: cardModel.announcement
    }
}
