// The footer line under an answer: the cost text, the context menu entries
// with their titles and symbols, and the copied state after a copy.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowText.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <gtest/gtest.h>

namespace AnswerFooterTests {

namespace {

// Costs are counted in millionths of a dollar, so 1000000 is $1.00 and 123456 is rounded to $0.12.
// The limit lies at half a cent: 5000 rounds up to $0.01, while 4999 reads as less than a cent.
// Zero and negative amounts give no text.
TEST(AnswerFooter, CostText)
{
    const std::pair<qint64, QString> cases[] = {
        {-5, QString()},           {0, QString()},          {1, QStringLiteral("< $0.01")},
        {4999, QStringLiteral("< $0.01")}, {5000, QStringLiteral("$0.01")}, {123456, QStringLiteral("$0.12")},
        {1000000, QStringLiteral("$1.00")}, {25990000, QStringLiteral("$25.99")},
    };
    for (const auto &[micro, text] : cases) {
        SCOPED_TRACE(micro);
        // An absent text and an empty one count as the same here, because the optional falls back
        // to an empty string.
        EXPECT_EQ(MessageRowText::costText(micro).value_or(QString()), text);
    }
}

TEST(AnswerFooter, StreamingAnswerShowsItsCostButNoActions)
{
    auto m = Message::create(QStringLiteral("assistant"), QStringLiteral("Partial"), MessageStatus::Streaming);
    // 7000 millionths are $0.007, which rounds to the $0.01 expected below.
    m->setCostMicro(7000);
    MessageRowModel row(m, {});
    EXPECT_EQ(row.costText(), QStringLiteral("$0.01"));
    EXPECT_FALSE(row.showsActionGroup());
    // Guards the index on the next line; while streaming, copying is the single entry in the menu.
    ASSERT_EQ(row.contextMenu().size(), 1);
    EXPECT_EQ(row.contextMenu()[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Copy Answer"));
}

TEST(AnswerFooter, MenuTitlesAndSymbols)
{
    struct Entry
    {
        QString title;
        QString symbol;
    };
    const QList<Entry> finished{
        {QStringLiteral("Copy Answer"), QStringLiteral("doc.on.doc")},
        {QStringLiteral("Select Text\u2026"), QStringLiteral("text.cursor")},
        {QStringLiteral("Regenerate"), QStringLiteral("arrow.clockwise")},
        {QStringLiteral("Think harder (2\u20135\u00A2)"), QStringLiteral("brain.head.profile")},
        {QStringLiteral("Keep going"), QStringLiteral("arrow.turn.down.right")},
    };
    MessageRowModel row(Message::create(QStringLiteral("assistant"), QStringLiteral("Done."), MessageStatus::Done), {});
    const QVariantList menu = row.contextMenu();
    ASSERT_EQ(menu.size(), finished.size());
    for (qsizetype i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].toMap().value(QStringLiteral("title")).toString(), finished[i].title);
        EXPECT_EQ(menu[i].toMap().value(QStringLiteral("symbol")).toString(), finished[i].symbol);
    }

    MessageRowModel failed(Message::create(QStringLiteral("assistant"), QStringLiteral("No connection."), MessageStatus::Error), {});
    const QVariantList errorMenu = failed.contextMenu();
    // Under a failed answer the menu shrinks to two entries, with "Try Again" as the second.
    ASSERT_EQ(errorMenu.size(), 2);
    EXPECT_EQ(errorMenu[1].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Try Again"));
    EXPECT_EQ(errorMenu[1].toMap().value(QStringLiteral("symbol")).toString(), QStringLiteral("arrow.clockwise"));
}

TEST(AnswerFooter, CopiedEndsOneAndAHalfSecondsAfterTheFirstCopy)
{
    // Stands in for the clock and the clipboard: time moves only through advance(), so the test
    // never waits.
    RecordingAnswerPlatform platform;
    AnswerPlatform::install(&platform);
    MessageRowModel row(Message::create(QStringLiteral("assistant"), QStringLiteral("**Bold** answer"), MessageStatus::Done), {});
    EXPECT_FALSE(row.copied());
    ASSERT_TRUE(row.trigger(QStringLiteral("copyAnswer")));
    EXPECT_TRUE(row.copied());
    EXPECT_EQ(platform.lastDelay(), 1500);
    EXPECT_EQ(row.actionButtons()[0].toMap().value(QStringLiteral("symbol")).toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(row.actionButtons()[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Copied"));
    // The Markdown source is put on the clipboard as HTML too, with its bold text marked up.
    EXPECT_TRUE(platform.clipboardHtml.contains(QStringLiteral("<strong>Bold</strong>")));

    platform.advance(1000);
    ASSERT_TRUE(row.trigger(QStringLiteral("copyAnswer"))); // a second copy 1 s later
    EXPECT_TRUE(row.copied());
    // 1000 + 500 = 1500 ms since the first copy. Had the second copy started the delay again, the
    // copied state would last until 2500 ms and the next check would fail.
    platform.advance(500); // 1.5 s after the first copy
    EXPECT_FALSE(row.copied());
    EXPECT_EQ(row.actionButtons()[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Copy answer"));
    // The second press still copied, although it did not lengthen the copied state.
    EXPECT_EQ(platform.copies, 2);
    AnswerPlatform::install(nullptr);
}

} // namespace

}  // namespace AnswerFooterTests
