// A spoken answer streams in pieces: the chat tells the notes store, for each
// piece it speaks, whether that piece begins inside quoted file text, even
// when a fence marker was split between two pieces of the stream.
#include "ChatSessionFixture.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatVoice.h"

namespace FileFenceStreamTests {

namespace {

using namespace ChatSessionTest;

// Every piece received is ready at once, and speakable as it is.
class WholePieceVoice : public VoiceServices
{
public:
    std::optional<qsizetype> takeReady(SpokenProgress &progress) override
    {
        if (progress.start >= progress.buffer.size())
            return std::nullopt;
        return progress.buffer.size();
    }
    QString speakableText(const QString &text, bool) const override { return text; }
};

// Records what the chat said about each piece.
class RecordingNotes : public ChatMemoryStore
{
public:
    QString strippingBlocksInsideFile(const QString &piece, bool insideFile, bool) const override
    {
        seen.append({piece, insideFile});
        return piece;
    }
    mutable QList<std::pair<QString, bool>> seen;
};

class FileFenceStreamTest : public Fixture
{
protected:
    void TearDown() override
    {
        Fixture::TearDown();
        VoiceServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }
};

TEST_F(FileFenceStreamTest, ASplitCloserEndsTheFileForTheNextSpokenPiece)
{
    auto notes = std::make_shared<RecordingNotes>();
    VoiceServices::install(std::make_shared<WholePieceVoice>());
    ChatMemoryStore::install(notes);
    const std::vector<const char *> pieces = {"Here it is. <<<ORUFILE a.txt>>> quoted <<<ORUEND", "FILE>>> After it.",
                                              " <<<ORU", "FILE b.txt>>> more", " still the file."};
    FakeService::StreamScript script;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        script.event("delta", json{{"i", i}, {"text", pieces[i]}});
    startReply();
    fake.on("GET", kStreamPath, stream(std::move(script).event("complete", json{{"costMicro", 1}}).end()));

    ChatSession &session = makeSession();
    session.sendSpokenTurn(QStringLiteral("Show me the file"));
    ASSERT_TRUE(waitForTurnsToEnd());

    // Whether each piece began inside quoted file text.
    const std::vector<std::pair<std::string, bool>> expected = {
        {pieces[0], false}, // the stream starts outside any file
        {pieces[1], true},  // the closer was cut: still inside
        {pieces[2], false}, // the closer's tail ended the file
        {pieces[3], false}, // the opener was cut: not yet inside
        {pieces[4], true},  // its tail opened the next file
    };
    std::vector<std::pair<std::string, bool>> seen;
    for (const auto &[piece, inside] : notes->seen)
        seen.emplace_back(piece.toStdString(), inside);
    ASSERT_GE(seen.size(), expected.size());
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);
}

} // namespace

}  // namespace FileFenceStreamTests
