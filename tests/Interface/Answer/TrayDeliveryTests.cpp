// The tray: hand-over to a conversation's window, holding while it is closed.
#include "oru/Interface/Answer/TrayDelivery.h"

#include <gtest/gtest.h>

namespace TrayDeliveryTests {

namespace {

// Builds a document with a fresh id on each call, so two documents with the same name still differ
// by id. The key is absent unless a test passes one, and the overflow test depends on that
// difference.
DocumentText::Doc doc(const QString &name, std::optional<QString> key = std::nullopt)
{
    DocumentText::Doc d;
    d.id = QUuid::createUuid();
    d.name = name;
    d.body = name + QStringLiteral(" body");
    d.transcriptionKey = key;
    return d;
}

// A window's sink that records what it receives (and the order of events).
struct Window
{
    QStringList events;
    QList<DocumentReceipt> receipts;
    TrayDelivery::Sink sink()
    {
        return {[this](const DocumentText::Doc &d, DocumentReceipt r) {
                    events.append(QStringLiteral("doc:") + d.name);
                    // Keeping the receipt leaves the question open after the call returns. If the
                    // last copy went away here, the receipt would count as cancelled before the
                    // test could answer it.
                    receipts.append(r);
                },
                [this](const QString &n) { events.append(QStringLiteral("note:") + n); }};
    }
};

class TrayDeliveryTest : public ::testing::Test
{
protected:
    TrayDelivery tray;
    QUuid conversation = QUuid::createUuid();
    QStringList log;
    // Makes an acceptance callback that logs its item. The text is captured by value because a
    // held item may run its callback long after this call has returned.
    std::function<void()> accepted(const QString &what)
    {
        return [this, what] { log.append(QStringLiteral("accepted:") + what); };
    }
};

} // namespace

TEST(TrayDelivery, OverflowNoticeText)
{
    EXPECT_EQ(TrayDelivery::overflowNotice(),
              QStringLiteral("O.ru could hold only the last 8 files that finished while this chat was closed. Choose the others again."));
    // The notice spells out the number 8 in its text, so a change to the limit must change the
    // wording too.
    EXPECT_EQ(TrayDelivery::holdLimit, 8);
}

// Delivers documents 0 to 8 to a closed conversation, so document 0 is pushed out and 1 to 8
// remain. The two passes differ only in whether document 0 has a transcription key: losing it
// without one sets the overflow mark, losing it with one does not.
TEST_F(TrayDeliveryTest, NineHeldDocumentsKeepTheNewestEightAndMarkOverflowOnlyForKeylessLosses)
{
    for (bool firstHasKey : {false, true}) {
        SCOPED_TRACE(firstHasKey);
        // Both passes share one fixture and one conversation id, so what the first pass left
        // behind must be cleared.
        tray.reset();
        log.clear();
        for (int i = 0; i < 9; ++i) {
            const QString name = QString::number(i);
            const auto key = (i == 0 && firstHasKey) ? std::optional<QString>(QStringLiteral("k")) : std::nullopt;
            EXPECT_FALSE(tray.deliverDocument(doc(name, key), conversation, true, accepted(name)));
        }
        const QList<DocumentText::Doc> held = tray.heldDocuments(conversation);
        // This has to be an assertion that stops the test, since first() and last() are not valid
        // on an empty list.
        ASSERT_EQ(held.size(), 8);
        EXPECT_EQ(held.first().name, QStringLiteral("1"));
        EXPECT_EQ(held.last().name, QStringLiteral("8"));
        Window window;
        const auto [registration, overflowed] = tray.registerSink(conversation, window.sink());
        EXPECT_EQ(overflowed, !firstHasKey);
        EXPECT_EQ(window.events.size(), 8);
        EXPECT_FALSE(log.contains(QStringLiteral("accepted:0"))); // the dropped one never runs
        tray.unregister(registration);
        EXPECT_FALSE(tray.registerSink(conversation, window.sink()).second); // the mark was cleared
    }
}

// Notes obey the same limit, with note 0 giving way to 1 to 8, but losing a note never sets the
// overflow mark.
TEST_F(TrayDeliveryTest, NineHeldNotesKeepTheNewestEightWithoutOverflow)
{
    for (int i = 0; i < 9; ++i)
        tray.deliverNote(QString::number(i), conversation);
    EXPECT_EQ(tray.heldNotes(conversation).size(), 8);
    EXPECT_EQ(tray.heldNotes(conversation).first(), QStringLiteral("1"));
    EXPECT_FALSE(tray.isOverflowed(conversation));
    Window window;
    EXPECT_FALSE(tray.registerSink(conversation, window.sink()).second);
}

TEST_F(TrayDeliveryTest, RegistrationHandsDocumentsBeforeNotesOldestFirstWithEachAcceptance)
{
    tray.deliverNote(QStringLiteral("n1"), conversation, accepted(QStringLiteral("n1")));
    tray.deliverDocument(doc(QStringLiteral("d1")), conversation, true, accepted(QStringLiteral("d1")));
    tray.deliverNote(QStringLiteral("n2"), conversation);
    tray.deliverDocument(doc(QStringLiteral("d2")), conversation, true);
    // Held under a different conversation id, so it must not appear in the hand-over below.
    tray.deliverDocument(doc(QStringLiteral("other")), QUuid::createUuid(), true);
    Window window;
    QStringList order;
    TrayDelivery::Sink sink = window.sink();
    // Both replacements also write to log, which the acceptance callbacks share, so the log shows
    // each callback running right after its own item. The order list shows the items alone.
    sink.document = [&](const DocumentText::Doc &d, DocumentReceipt) { order.append(d.name); log.append(d.name); };
    sink.note = [&](const QString &n) { order.append(n); log.append(n); };
    tray.registerSink(conversation, sink);
    EXPECT_EQ(order, (QStringList{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("n1"), QStringLiteral("n2")}));
    // The items d2 and n2 were delivered without a callback, so no acceptance line follows them.
    EXPECT_EQ(log, (QStringList{QStringLiteral("d1"), QStringLiteral("accepted:d1"), QStringLiteral("d2"), QStringLiteral("n1"),
                                QStringLiteral("accepted:n1"), QStringLiteral("n2")}));
    EXPECT_TRUE(tray.heldDocuments(conversation).isEmpty());
    EXPECT_TRUE(tray.heldNotes(conversation).isEmpty());
    // With a window, items go straight through.
    EXPECT_TRUE(tray.deliverDocument(doc(QStringLiteral("d3")), conversation, false, accepted(QStringLiteral("d3"))));
    EXPECT_EQ(log.last(), QStringLiteral("accepted:d3"));
}

TEST_F(TrayDeliveryTest, TheLatestRegistrationWinsAndOnlyItCanUnregister)
{
    Window a, b;
    const auto ra = tray.registerSink(conversation, a.sink()).first;
    const auto rb = tray.registerSink(conversation, b.sink()).first;
    EXPECT_NE(ra, rb);
    tray.deliverNote(QStringLiteral("x"), conversation);
    EXPECT_TRUE(a.events.isEmpty());
    EXPECT_EQ(b.events, QStringList{QStringLiteral("note:x")});
    // The first registration was already replaced, so giving it up must leave the second window's
    // sink in place. This lets an old window close late without cutting off the new one.
    tray.unregister(ra);
    EXPECT_TRUE(tray.hasSink(conversation));
    tray.unregister(rb);
    EXPECT_FALSE(tray.hasSink(conversation));
}

TEST_F(TrayDeliveryTest, ADocumentNotHeldWhenClosedIsDroppedAtOnce)
{
    // With no window open and holding refused, the document is neither kept nor accepted, and the
    // false result is all the caller gets.
    EXPECT_FALSE(tray.deliverDocument(doc(QStringLiteral("d")), conversation, false, accepted(QStringLiteral("d"))));
    EXPECT_TRUE(tray.heldDocuments(conversation).isEmpty());
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(TrayDeliveryTest, DroppingAndResettingDiscardHeldItemsWithoutAcceptance)
{
    const QUuid other = QUuid::createUuid();
    for (const QUuid &c : {conversation, other}) {
        // Nine keyless documents overflow each conversation, so the later checks that the mark is
        // gone start from a mark that was set.
        for (int i = 0; i < 9; ++i)
            tray.deliverDocument(doc(QString::number(i)), c, true, accepted(QStringLiteral("doc")));
        tray.deliverNote(QStringLiteral("n"), c, accepted(QStringLiteral("note")));
    }
    Window window;
    tray.registerSink(QUuid::createUuid(), window.sink());
    tray.dropConversation(conversation);
    EXPECT_TRUE(tray.heldDocuments(conversation).isEmpty());
    EXPECT_FALSE(tray.isOverflowed(conversation));
    // Dropping one conversation leaves the other's eight held documents alone; only the reset
    // clears those.
    EXPECT_EQ(tray.heldDocuments(other).size(), 8);
    tray.reset();
    EXPECT_TRUE(tray.heldNotes(other).isEmpty());
    EXPECT_FALSE(tray.isOverflowed(other));
    Window later;
    tray.registerSink(other, later.sink());
    EXPECT_TRUE(later.events.isEmpty());
    EXPECT_TRUE(log.isEmpty());
}

TEST(DocumentReceipt, AnswersOnceAndADroppedReceiptCountsAsCancelled)
{
    QList<bool> outcomes;
    {
        DocumentReceipt receipt([&](bool saved) { outcomes.append(saved); });
        // Copies share one answer: saved() on the copy settles it, so the later cancelled() on the
        // original adds nothing.
        DocumentReceipt copy = receipt;
        copy.saved();
        receipt.cancelled();
        EXPECT_TRUE(receipt.isAnswered());
    }
    {
        DocumentReceipt dropped([&](bool saved) { outcomes.append(saved); });
    }
    // A receipt built without a callback can still be answered, and nothing is recorded.
    DocumentReceipt nobody;
    nobody.saved();
    // The true comes from the copied receipt, the false from the one that left its scope
    // unanswered.
    EXPECT_EQ(outcomes, (QList<bool>{true, false}));
}

TEST_F(TrayDeliveryTest, HandOverForSavingNeedsAWindowAndReportsItsAnswer)
{
    QList<bool> outcomes;
    // Without a window the hand-over is refused outright: the document is not held and the
    // callback does not run, so the caller must act on the returned false.
    EXPECT_FALSE(tray.handOverForSaving(doc(QStringLiteral("t")), conversation, [&](bool s) { outcomes.append(s); }));
    EXPECT_TRUE(outcomes.isEmpty());
    EXPECT_TRUE(tray.heldDocuments(conversation).isEmpty());
    Window window;
    tray.registerSink(conversation, window.sink());
    EXPECT_TRUE(tray.handOverForSaving(doc(QStringLiteral("t")), conversation, [&](bool s) { outcomes.append(s); }));
    ASSERT_EQ(window.receipts.size(), 1);
    EXPECT_TRUE(outcomes.isEmpty()); // not before the window answers
    window.receipts.first().saved();
    EXPECT_EQ(outcomes, QList<bool>{true});
}

}  // namespace TrayDeliveryTests
