// The chat's view of an answer's memory blocks once the notes store is
// installed: where each piece lies, and the text without the blocks.
#include "oru/Memory/Store/MemoryStoreBlocks.h"

#include <gtest/gtest.h>

namespace MemoryMarkersStoreTests {

namespace {

using Kind = MemoryBlock::Piece::Kind;

// Checks the chat's answer to where memory blocks lie by installing a MemoryStoreBlocks before
// each test and taking it out afterwards. One test scans an answer into pieces and compares kinds
// and covered text; the other strips the blocks from an answer. The installed store is state
// shared beyond the fixture, so stripping gives its result only between the two install calls, and
// the last test uninstalls early to show that.
class MemoryMarkersStore : public testing::Test
{
protected:
    void SetUp() override { ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>()); }
    void TearDown() override { ChatMemoryStore::install(nullptr); }
};

TEST_F(MemoryMarkersStore, TellsTheChatWhereEachPieceLiesAndWhatItIs)
{
    const QString text = QStringLiteral("a<<<ORUMEMORY W>>>\nw\n<<<RUDUZEREDIZO>>>\nb<<<ORUMEMORYDELETE D>>>"
                                        "<<<ORUSUGGEST S>>>\ns\n<<<ORUENDSUGGEST>>><<<ORUMEMORY half");
    const auto pieces = MemoryBlock::scanPieces(text);
    QList<Kind> kinds;
    QStringList texts;
    for (const auto &piece : pieces) {
        kinds << piece.kind;
        texts << text.sliced(piece.start, piece.length);
    }
    // The unfinished opener at the end is hidden, not prose, so a half-streamed title is never
    // shown.
    EXPECT_EQ(kinds, (QList<Kind>{Kind::prose, Kind::write, Kind::prose, Kind::deleteBlock, Kind::suggestion,
                                  Kind::hidden}));
    // The write piece runs on through the line feed after its closing marker, which is why the
    // following prose is just "b".
    EXPECT_EQ(texts, (QStringList{QStringLiteral("a"), QStringLiteral("<<<ORUMEMORY W>>>\nw\n<<<RUDUZEREDIZO>>>\n"),
                                  QStringLiteral("b"), QStringLiteral("<<<ORUMEMORYDELETE D>>>"),
                                  QStringLiteral("<<<ORUSUGGEST S>>>\ns\n<<<ORUENDSUGGEST>>>"),
                                  QStringLiteral("<<<ORUMEMORY half")}));
}

TEST_F(MemoryMarkersStore, StripsBlocksForTheChatAndUninstallingRestoresPlainText)
{
    const QString answer = QStringLiteral("Saved.\n<<<ORUMEMORY Tea>>>\ngreen\n<<<RUDUZEREDIZO>>>\n");
    EXPECT_EQ(MemoryBlock::strippingBlocks(answer), QStringLiteral("Saved."));
    // Whether a spoken chunk begins mid-line changes nothing about its blocks.
    for (const bool midLine : {false, true}) {
        EXPECT_EQ(MemoryBlock::strippingBlocksInsideFile(answer, false, midLine), QStringLiteral("Saved."));
        // With the file flag true, the chunk starts inside attached text, so the same kind of
        // marker is kept as quoted words.
        EXPECT_EQ(MemoryBlock::strippingBlocksInsideFile(QStringLiteral("q <<<ORUMEMORYDELETE X>>>"), true, midLine),
                  QStringLiteral("q <<<ORUMEMORYDELETE X>>>"));
    }
    // TearDown installs null again, so uninstalling twice has to be harmless.
    ChatMemoryStore::install(nullptr);
    EXPECT_EQ(MemoryBlock::strippingBlocks(answer), answer);
}

} // namespace

}  // namespace MemoryMarkersStoreTests
