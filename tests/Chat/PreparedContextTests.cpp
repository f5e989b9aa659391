// The prepared context of a turn: the merge of document and linked context
// under the 240,000-character budget, the outgoing list, the display text of
// a message, the de-duplication of sources and the helpers the turn applies
// after the merge.
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/PreparedContext.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace PreparedContextTests {

namespace {

constexpr qsizetype kBudget = PreparedContext::kBudget;
// The header put between a document and the linked context. Its 32 characters count against the
// budget, which is where the 32 in the merge cases comes from.
const QString kHeader = QString::fromUtf16(PreparedContext::kLinkedContextHeader);
const QString kOverflow = QString::fromUtf16(PreparedContext::kOverflowNotice);

// A text of n characters, each made of `unit` (one or more UTF-16 units that
// form one character).
QString characters(qsizetype n, const QString &unit = QStringLiteral("a"))
{
    return unit.repeated(n);
}

// Builds a linked context with a constant excerpt count of 3, which the test of the recorded
// excerpts relies on. Both notices are absent unless given.
OruRemoteContext linked(const QString &name, const QString &text, std::optional<QString> notice = std::nullopt,
                        std::optional<QString> consent = std::nullopt)
{
    OruRemoteContext r;
    r.name = name;
    r.text = text;
    r.notice = std::move(notice);
    r.consentNotice = std::move(consent);
    r.excerpts = 3;
    return r;
}

struct MergeCase
{
    // Becomes part of the gtest name, so it must be unique within the suite and hold only letters
    // and digits.
    const char *name;
    // The two inputs of the merge. Either may be absent, and the rule that applies depends on
    // which are present and how long they are.
    std::optional<ChatDocument> document;
    std::optional<OruRemoteContext> remote;
    // Expected:
    std::optional<QString> docName;
    qsizetype docCharacters; // -1: no document
    // Left empty where the length alone is enough, as in the rows with a 239,990-character
    // document.
    std::optional<QString> docText; // checked when set
    bool usedRemote;
    std::optional<QString> notice;
};

// The fixture has no state of its own; each row of the table below arrives through GetParam.
class MergeRules : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P(MergeRules, FollowTheRuleAndStayWithinTheBudget)
{
    const MergeCase &c = GetParam();
    const PreparedContext p = ChatSession::prepareContext(c.document, c.remote);
    // A negative count stands for no document at all, which differs from a document with empty
    // text. Rows with a count of zero or more must also set docName, since it is dereferenced
    // here.
    if (c.docCharacters < 0) {
        EXPECT_FALSE(p.document.has_value());
    } else {
        ASSERT_TRUE(p.document.has_value());
        EXPECT_EQ(p.document->name, *c.docName);
        // Counts characters as a reader sees them, not QString's size, so that accents and emoji
        // are measured the way the budget measures them.
        EXPECT_EQ(PreparedContext::characterCount(p.document->text), c.docCharacters);
        if (c.docText) {
            EXPECT_EQ(p.document->text, *c.docText);
        }
        // Whatever the rule, the block never exceeds the budget.
        EXPECT_LE(PreparedContext::characterCount(p.document->text), kBudget);
    }
    // These two hold in every case, with or without a document. A context that was left out must
    // not be reported as used, even though a notice may still be present.
    EXPECT_EQ(p.usedRemote, c.usedRemote);
    EXPECT_EQ(p.notice, c.notice);
}

// 60,000 characters over the budget, so any rule that forgets to cut is caught.
const QString kLong = characters(300000);
const QString kSmall = QStringLiteral("small document");

// When both are present the document goes first, and the context is taken whole or not at all.
// With a document of 100,000 characters the room is 240,000 - 100,000 - 32 = 139,968: a context of
// that length fits exactly, and one more character leaves it out. The overflow notice then
// replaces the context's own notice, with any consent notice added after a space. Only a context
// without a document is cut to fit. Joined names are separated by a line break.
INSTANTIATE_TEST_SUITE_P(
    PreparedContext, MergeRules,
    ::testing::Values(
        // No linked context.
        MergeCase{"NoContextNoDocument", std::nullopt, std::nullopt, std::nullopt, -1, std::nullopt, false, std::nullopt},
        MergeCase{"NoContextSmallDocumentUnchanged", ChatDocument{"a.txt", kSmall}, std::nullopt, QStringLiteral("a.txt"),
                  kSmall.size(), kSmall, false, std::nullopt},
        // A long document with no linked context is cut to the budget.
        MergeCase{"NoContextLongDocumentIsCut", ChatDocument{"big.txt", kLong}, std::nullopt, QStringLiteral("big.txt"),
                  kBudget, characters(kBudget), false, std::nullopt},
        // A linked context without text: its notice, the document within the budget.
        MergeCase{"EmptyContextKeepsSmallDocument", ChatDocument{"a.txt", kSmall}, linked("Brain", "", "From your brain"),
                  QStringLiteral("a.txt"), kSmall.size(), kSmall, false, QStringLiteral("From your brain")},
        MergeCase{"EmptyContextLongDocumentIsCut", ChatDocument{"big.txt", kLong}, linked("Brain", "", "From your brain"),
                  QStringLiteral("big.txt"), kBudget, characters(kBudget), false, QStringLiteral("From your brain")},
        MergeCase{"EmptyContextNoDocument", std::nullopt, linked("Brain", "", std::nullopt), std::nullopt, -1,
                  std::nullopt, false, std::nullopt},
        // No document: the linked context (cut) is the block, no header.
        MergeCase{"ContextAloneIsCut", std::nullopt, linked("Brain", kLong, "Linked"), QStringLiteral("Brain"), kBudget,
                  characters(kBudget), true, QStringLiteral("Linked")},
        MergeCase{"ContextAloneShort", std::nullopt, linked("Brain", "notes", "Linked"), QStringLiteral("Brain"), 5,
                  QStringLiteral("notes"), true, QStringLiteral("Linked")},
        // Both: room = 240,000 - 239,990 - 32 -> 0; left out with the overflow notice.
        MergeCase{"NoRoomLeavesContextOut", ChatDocument{"d.txt", characters(239990)}, linked("Brain", "12345", "Linked"),
                  QStringLiteral("d.txt"), 239990, std::nullopt, false, kOverflow},
        MergeCase{"NoRoomAddsConsentNotice", ChatDocument{"d.txt", characters(239990)},
                  linked("Brain", "12345", "Linked", "Private sources were skipped."), QStringLiteral("d.txt"), 239990,
                  std::nullopt, false, kOverflow + QStringLiteral(" Private sources were skipped.")},
        // Exactly the room left: joined with the header.
        MergeCase{"ExactFit", ChatDocument{"d.txt", characters(100000)},
                  linked("Brain", characters(139968, QStringLiteral("b")), "Linked"), QStringLiteral("d.txt\nBrain"),
                  kBudget, characters(100000) + kHeader + characters(139968, QStringLiteral("b")), true,
                  QStringLiteral("Linked")},
        MergeCase{"OneOverTheRoom", ChatDocument{"d.txt", characters(100000)},
                  linked("Brain", characters(139969, QStringLiteral("b")), "Linked"), QStringLiteral("d.txt"), 100000,
                  characters(100000), false, kOverflow},
        // A document over the budget with a linked context: cut, and no room.
        MergeCase{"LongDocumentWithContextIsCut", ChatDocument{"big.txt", kLong}, linked("Brain", "x", "Linked"),
                  QStringLiteral("big.txt"), kBudget, characters(kBudget), false, kOverflow},
        // Characters, not UTF-16 units: "é" written as e + combining acute is one character.
        MergeCase{"CutCountsCharacters", ChatDocument{"accents.txt", characters(kBudget + 5, QStringLiteral("e\u0301"))},
                  std::nullopt, QStringLiteral("accents.txt"), kBudget, characters(kBudget, QStringLiteral("e\u0301")),
                  false, std::nullopt},
        MergeCase{"EmojiDocumentWithinBudgetStaysWhole",
                  ChatDocument{"emoji.txt", characters(kBudget, QString::fromUtf8("\xF0\x9F\x98\x80"))},
                  std::nullopt, QStringLiteral("emoji.txt"), kBudget,
                  characters(kBudget, QString::fromUtf8("\xF0\x9F\x98\x80")), false, std::nullopt}),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

TEST(PreparedContext, CharacterHelpers)
{
    EXPECT_EQ(PreparedContext::characterCount(QString()), 0);
    // The merge cases count on this length; a reworded header would move the exact-fit boundary.
    EXPECT_EQ(PreparedContext::characterCount(kHeader), 32);
    EXPECT_EQ(PreparedContext::characterCount(QStringLiteral("e\u0301a")), 2);
    // Three characters made of six UTF-16 units: taking two must return four units and must not
    // part an accent from its letter.
    EXPECT_EQ(PreparedContext::firstCharacters(QStringLiteral("e\u0301e\u0301e\u0301"), 2), QStringLiteral("e\u0301e\u0301"));
    // Zero gives an empty text, and asking for more than there is gives the whole text without
    // padding.
    EXPECT_EQ(PreparedContext::firstCharacters(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(PreparedContext::firstCharacters(QStringLiteral("abc"), 10), QStringLiteral("abc"));
}

// ---------------------------------------------------------------- messages

// Strips "<<<ORUMEMORY title>>>\nbody\n<<<RUDUZEREDIZO>>>" blocks, as the notes
// store does, and records what it was asked.
class StrippingStore : public ChatMemoryStore
{
public:
    // Lets the tests see whether the store was consulted at all. It is mutable because the counted
    // method is const.
    mutable int calls = 0;
    QString strippingBlocks(const QString &text) const override
    {
        ++calls;
        // The lazy match ends at the first closing marker, so text between two blocks survives.
        // The title must stay on one line, and the line break after the closing marker is removed
        // with the block so that no empty line is left behind.
        static const QRegularExpression block(QStringLiteral("<<<ORUMEMORY [^\\n]*>>>\\n[\\s\\S]*?<<<RUDUZEREDIZO>>>\\n?"));
        QString out = text;
        out.replace(block, QString());
        // The whole answer is trimmed, even if no block was found. A caller that wants a text
        // untouched must therefore not pass it through here.
        return out.trimmed();
    }
};

// Installs the stripping store for the length of one test and keeps its own pointer to it, so a
// test can read the call count afterwards.
class PreparedContextMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store = std::make_shared<StrippingStore>();
        ChatMemoryStore::install(store);
    }
    // The installed store outlives the fixture unless it is withdrawn, and later tests would then
    // run with it.
    void TearDown() override { ChatMemoryStore::install(nullptr); }

    // Each message is dated one second after the one made before it, so the dates follow the order
    // of creation and no two are equal.
    std::shared_ptr<Message> message(const QString &role, const QString &content,
                                     MessageStatus status = MessageStatus::Done)
    {
        auto m = Message::create(role, content, status);
        m->setCreatedAt(QDateTime::fromSecsSinceEpoch(1'700'000'000 + serial++, Qt::UTC));
        return m;
    }

    std::shared_ptr<StrippingStore> store;
    qint64 serial = 0;
};

TEST_F(PreparedContextMessages, DisplayTextStripsMemoryBlocksOfAnswersOnly)
{
    const QString withBlock = QStringLiteral("Saved it.\n<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\nAnything else?");
    // The block and the line break after it disappear, which joins "Saved it." and "Anything
    // else?" with the single line break that stood before the block.
    EXPECT_EQ(ChatSession::displayText(*message("assistant", withBlock)), QStringLiteral("Saved it.\nAnything else?"));
    // A question is never changed.
    EXPECT_EQ(ChatSession::displayText(*message("user", withBlock)), withBlock);
    // An answer without the opener's first four characters is returned untouched (not even trimmed).
    const int before = store->calls;
    EXPECT_EQ(ChatSession::displayText(*message("assistant", QStringLiteral("  plain <<ORU text  "))),
              QStringLiteral("  plain <<ORU text  "));
    // An unchanged count shows that the store was not asked. Had it been, its trimming would have
    // removed the spaces at both ends.
    EXPECT_EQ(store->calls, before);
}

TEST_F(PreparedContextMessages, SingleDocumentFollowsTheQuestion)
{
    auto question = message("user", QStringLiteral("Summarise it"));
    PreparedContext prepared;
    prepared.document = ChatDocument{QStringLiteral("report.pdf"), QStringLiteral("Page one.")};
    // The question is passed twice: as part of the list and as the message of this turn, which is
    // the one that receives the document and the pictures.
    const auto out = ChatSession::outgoingMessages({question}, *question, prepared, {});
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].role, QStringLiteral("user"));
    // The question comes first, then an empty line, a label with the document's name, and the text
    // on the line below the label.
    EXPECT_EQ(out[0].text, QStringLiteral("Summarise it\n\n[Attached document: report.pdf]\nPage one."));
}

TEST_F(PreparedContextMessages, SeveralDocumentNamesAreJoined)
{
    auto question = message("user", QStringLiteral("Compare"));
    // The merge stores both names in one string with a line break between them. The outgoing
    // message splits it, so "a.pdf\nBrain" appears as "a.pdf, Brain" under the plural label.
    PreparedContext prepared = ChatSession::prepareContext(
        ChatDocument{QStringLiteral("a.pdf"), QStringLiteral("A")}, linked(QStringLiteral("Brain"), QStringLiteral("B")));
    ASSERT_TRUE(prepared.usedRemote);
    const auto out = ChatSession::outgoingMessages({question}, *question, prepared, {});
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].text, QStringLiteral("Compare\n\n[Attached documents: a.pdf, Brain]\nA") + kHeader + QStringLiteral("B"));
}

TEST_F(PreparedContextMessages, HistoryWindowKeepsTheLastTwelveSettled)
{
    // Thirty settled messages, m0 to m29, with questions at the even numbers and answers at the
    // odd ones.
    QList<std::shared_ptr<Message>> all;
    for (int i = 0; i < 30; ++i)
        all.append(message(i % 2 ? "assistant" : "user", QStringLiteral("m%1").arg(i)));
    // Inside the last run: a queued question, an errored answer, and a status that does not parse (counts as done).
    all.insert(25, message("user", QStringLiteral("queued"), MessageStatus::Queued));
    // The first insertion has already moved m25 to index 26, so this one lands between m25 and
    // m26.
    all.insert(27, message("assistant", QStringLiteral("failed"), MessageStatus::Error));
    // After both insertions index 28 holds m26.
    all[28]->setStatusRaw(QStringLiteral("mystery"));
    auto streaming = message("assistant", QString(), MessageStatus::Streaming);
    all.append(streaming);

    const auto window = PreparedContext::historyWindow(all);
    // Queued, failed and streaming messages are dropped before counting, not after. The twelve are
    // therefore m18 to m29; counting first would leave fewer than twelve.
    ASSERT_EQ(window.size(), 12);
    QStringList texts;
    for (const auto &m : window)
        texts << m->content();
    EXPECT_FALSE(texts.contains(QStringLiteral("queued")));
    EXPECT_FALSE(texts.contains(QStringLiteral("failed")));
    // Compares pointers, so it is this very message that must be missing, whatever its text.
    EXPECT_FALSE(window.contains(streaming));
    EXPECT_TRUE(window.contains(all[28])); // the unreadable status
    EXPECT_EQ(window.last()->content(), QStringLiteral("m29"));

    // A history shorter than the window is returned whole.
    QList<std::shared_ptr<Message>> few{message("user", "q"), message("assistant", "a")};
    EXPECT_EQ(PreparedContext::historyWindow(few).size(), 2);
}

TEST_F(PreparedContextMessages, PicturesRideOnlyWithThisTurnsQuestion)
{
    auto earlier = message("user", QStringLiteral("first"));
    // A picture stored with an earlier question, which must not be sent again.
    earlier->setImages({QByteArray("old-picture")});
    auto answer = message("assistant", QStringLiteral("reply"));
    auto question = message("user", QStringLiteral("second"));
    const QList<QByteArray> jpegs{QByteArray("jpeg-1"), QByteArray("jpeg-2")};
    // The pictures of this turn come in as a separate argument and end up only on the entry made
    // from the question. The empty context adds no document, so the question's text stays as it
    // is.
    const auto out = ChatSession::outgoingMessages({earlier, answer, question}, *question, PreparedContext{}, jpegs);
    ASSERT_EQ(out.size(), 3);
    EXPECT_TRUE(out[0].imageJPEGs.isEmpty());
    EXPECT_TRUE(out[1].imageJPEGs.isEmpty());
    EXPECT_EQ(out[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(out[2].imageJPEGs, jpegs);
    EXPECT_EQ(out[2].text, QStringLiteral("second"));
}

// ---------------------------------------------------------------- sources and the answer's fields

OruLocalSource source(const QString &path, std::optional<qint64> pageStart, std::optional<qint64> pageEnd)
{
    // All sources share one connection, so in these tests only the path and the pages tell them
    // apart.
    OruLocalSource s;
    s.connectionKey = QStringLiteral("key");
    s.connectionName = QStringLiteral("Folder");
    s.relativePath = path;
    s.pageStart = pageStart;
    s.pageEnd = pageEnd;
    return s;
}

TEST(PreparedContext, UniquedDropsRepeatsKeepingTheFirst)
{
    const auto a = source("a.pdf", 3, 4);
    const auto aOtherEnd = source("a.pdf", 3, 9); // identity holds only the start page
    const auto b = source("b.pdf", std::nullopt, std::nullopt);
    // The third entry has the path and start page of the first and is dropped despite its other
    // end page; the repeated b goes too. The order of first appearance is kept.
    const auto out = ChatSession::uniquedSources({a, b, aOtherEnd, b});
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], b);
}

TEST(PreparedContext, LinkNoticeJoinsWhatIsPresent)
{
    PreparedContext p;
    // With neither part present the result is absent, not an empty string, so a caller can tell
    // that there is nothing to show.
    EXPECT_EQ(PreparedContext::linkNotice(p, std::nullopt), std::nullopt);
    EXPECT_EQ(PreparedContext::linkNotice(p, QStringLiteral("Memory off.")), QStringLiteral("Memory off."));
    p.notice = QStringLiteral("Linked.");
    EXPECT_EQ(PreparedContext::linkNotice(p, std::nullopt), QStringLiteral("Linked."));
    // The notice of the context comes first, then the extra one, with one space between them.
    EXPECT_EQ(PreparedContext::linkNotice(p, QStringLiteral("Memory off.")), QStringLiteral("Linked. Memory off."));
}

TEST(PreparedContext, LocalSourcesOfTheLinkedContextOnlyWhenUsed)
{
    const auto sent = source("sent.pdf", 1, 1);
    auto remote = linked(QStringLiteral("Brain"), QStringLiteral("text"));
    // One of the two sources repeats the one that was sent, so the joined list also has to lose a
    // duplicate.
    remote.localSources = {source("brain.pdf", 2, 2), sent};

    PreparedContext used;
    used.usedRemote = true;
    // The sent sources lead and those of the context follow: sent, then brain.pdf, with the second
    // sent.pdf dropped.
    const auto data = PreparedContext::localSourcesData({sent}, used, remote);
    ASSERT_TRUE(data.has_value());
    const auto decoded = OruLocalSource::decodeList(*data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (QList<OruLocalSource>{sent, source("brain.pdf", 2, 2)}));
    EXPECT_EQ(PreparedContext::excerptsForRecord(used, remote), 3);

    // A new PreparedContext counts as not using the linked context. Its sources and excerpt count
    // are then ignored, even though the context itself is still passed in.
    PreparedContext unused;
    const auto only = PreparedContext::localSourcesData({sent}, unused, remote);
    ASSERT_TRUE(only.has_value());
    EXPECT_EQ(OruLocalSource::decodeList(*only), (QList<OruLocalSource>{sent}));
    // An empty list gives no data at all, not an encoded empty list.
    EXPECT_EQ(PreparedContext::localSourcesData({}, unused, remote), std::nullopt);
    EXPECT_EQ(PreparedContext::excerptsForRecord(unused, remote), std::nullopt);
}

TEST(PreparedContext, WhenTheProviderIsAsked)
{
    const QUuid chat = QUuid::createUuid();
    // The one accepted combination. Each row below changes a single argument of it, so every
    // condition is shown to be enough on its own to stop the question, including a chat that has
    // the lens id.
    EXPECT_TRUE(PreparedContext::shouldAskProvider(true, false, chat, true));
    EXPECT_FALSE(PreparedContext::shouldAskProvider(false, false, chat, true));
    EXPECT_FALSE(PreparedContext::shouldAskProvider(true, true, chat, true));
    EXPECT_FALSE(PreparedContext::shouldAskProvider(true, false, Conversation::lensID(), true));
    EXPECT_FALSE(PreparedContext::shouldAskProvider(true, false, chat, false));
}

} // namespace

}  // namespace PreparedContextTests
