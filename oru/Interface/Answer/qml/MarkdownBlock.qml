pragma ComponentBehavior: Bound
import QtQuick
import Oru.Interface.Answer

// One block of an answer: the space above it, quote bars, the list marker
// and the content (text, code, table, image or rule). Every value comes
// from the model's roles. Kept light: an answer has many of these, so the
// bars, the marker and the content are made only when the block has them.
// Blocks are reused for other rows as the answer scrolls: everything shown
// follows the row's roles. The long texts (a paragraph's, the code and its highlighted
// text) are not taken here: their holders read them from the row themselves.
Item {
    id: block
    required property int index
    required property string kind
    required property bool shown
    required property real gap
    required property real indent
    required property var quoteBars
    required property var marker
    required property font blockFont
    required property color textColor
    required property var codeInfo
    required property string imageSource
    required property string imageAlt
    // The table's cells (null for a block that holds no table).
    required property MarkdownTableCells table
    property MarkdownAnswerModel answer
    // The answer's look (shared by every block of the answer).
    property var look: ({})
    // The content is made: until then (while an answer streams, content is
    // made between frames) the block's height is only the space above it,
    // which is no row's height.
    readonly property bool measured: content.status === Loader.Ready
    // The baseline of the content's first line, for the marker.
    readonly property real firstBaseline: content.item ? (content.item as Item).baselineOffset : 0

    height: shown ? gap + content.height : 0
    visible: shown


    Loader {
        id: content
        // While an answer streams, new content is made between frames: a
        // refresh that brings several new blocks (a table, some code) never
        // holds one frame for all of them. The block takes its height when
        // the content is ready.
        asynchronous: block.answer ? block.answer.isStreaming : false
        x: block.indent
        y: block.gap
        // Each content takes the block's width itself, the Loader none: a
        // width set here would make the Loader ask a text for its natural
        // width, a second, unwrapped layout of the whole text on every
        // change; and a width given to all but texts would be lost for good
        // by a block first made for a text (a width reset ends its binding),
        // which left a table or code the same block later held 0 wide.
        readonly property string file: block.kind === "code" ? "OruCodeBlock.qml"
                                      : block.kind === "table" ? "MarkdownTable.qml"
                                      : block.kind === "rule" ? "MarkdownRule.qml"
                                      : block.kind === "image" ? "MarkdownImage.qml"
                                      : "MarkdownText.qml"
        // The file is worked out as the block is made and looked at again
        // once it is complete: the content for a file is made once, and again
        // only for a block of another kind (made each time, every text was
        // made and laid out twice).
        property string loaded: ""
        function load() {
            if (loaded === file)
                return;
            loaded = file;
            setSource(file, {block: block});
        }
        onFileChanged: load()
        Component.onCompleted: load()
    }

    // Quote bars and the list marker, made the first time the block shows
    // either and then kept: blocks are handed from row to row, and most
    // rows (plain paragraphs) have neither.
    Loader {
        id: marks
        readonly property bool wanted: block.quoteBars.count > 0 || block.marker.kind !== ""
        function sync() {
            if (wanted && status === Loader.Null)
                setSource("MarkdownBlockMarks.qml", {block: block});
        }
        onWantedChanged: sync()
        Component.onCompleted: sync()
    }
}
