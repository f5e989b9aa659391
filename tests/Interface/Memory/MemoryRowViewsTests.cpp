/*
 * Checks how MemoryRowViews decides from a message whether its row gets the memory cards and the
 * used line. Each test builds a finished assistant message, may attach a MemoryTurnRecord, and
 * compares the views' answer with the expected one. The fixture keeps a MemoryStoreBlocks
 * installed as the ChatMemoryStore for the length of each test.
 */
#include "oru/Interface/Memory/MemoryRowViews.h"

#include "oru/Chat/Message.h"
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"

#include <gtest/gtest.h>

namespace MemoryRowViewsTests {

namespace {

class MemoryRowViewsTest : public ::testing::Test
{
protected:
    void SetUp() override { ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>()); }
    void TearDown() override { ChatMemoryStore::install(nullptr); }

    MemoryRowViews views;
};

TEST_F(MemoryRowViewsTest, CardsShowForAnswersThatAskedSomethingOfMemory)
{
    struct Case
    {
        QString text;
        bool withWrite;
        bool shows;
    };
    // The text and the record are tried apart: a memory block without a record is enough for the
    // cards, and so is a settled write under plain prose. With neither, the row stays without
    // them.
    const QList<Case> cases = {
        {QStringLiteral("Plain prose."), false, false},
        {QStringLiteral("Saved.\n<<<ORUMEMORY Trip>>>\nPack socks\n<<<RUDUZEREDIZO>>>"), false, true},
        {QStringLiteral("Plain prose, settled write."), true, true},
    };
    for (const Case &c : cases) {
        const auto message = Message::create(QStringLiteral("assistant"), c.text, MessageStatus::Done);
        Message &answer = *message;
        if (c.withWrite) {
            MemoryTurnRecord record;
            record.writes = QList<MemoryWrite>{MemoryWrite{QStringLiteral("Trip"), MemoryWrite::Action::created}};
            answer.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
        }
        EXPECT_EQ(views.showsAnswerCards(answer), c.shows) << c.text.toStdString();
    }
}

TEST_F(MemoryRowViewsTest, UsedLineFollowsTheRecord)
{
    const auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("Hi"), MessageStatus::Done);
    Message &answer = *message;
    EXPECT_FALSE(views.showsUsedLine(answer));
    MemoryTurnRecord record;
    record.titles = QStringList{QStringLiteral("Trip")};
    record.total = 4;
    answer.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    EXPECT_TRUE(views.showsUsedLine(answer));
    // The title and the total stay in the record, so the flag alone is what hides the line.
    record.noMemory = true;
    answer.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(record));
    EXPECT_FALSE(views.showsUsedLine(answer));
    EXPECT_TRUE(views.usedLineComponent().isValid());
    EXPECT_TRUE(views.answerCardsComponent().isValid());
}

} // namespace

}  // namespace MemoryRowViewsTests
