// Answer texts: the failure sentences, the removal of dropped citations (code
// left alone), the titles that rode with an earlier answer and note matching.
#include "oru/Chat/AnswerTexts.h"
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

namespace AnswerTextsTests {

using AnswerTexts::removeCitations;
using OruAPI::StreamStop;

TEST(AnswerTexts, FailureSentences)
{
    // The fallback for every stop that has no sentence of its own, including codes that are not
    // recognised.
    const QString generic = QStringLiteral("O.ru couldn’t finish this answer. Regenerate to try again.");
    struct Case { StreamStop stop; QString expected; };
    // Codes are matched with exact case, so "Forbidden" gets the generic sentence while
    // "forbidden" gets its own. A transport stop gives the same text for status 502 and 0, so the
    // status doesn't reach the reader.
    const Case cases[] = {
        {StreamStop::server(QStringLiteral("generation_interrupted")),
         QStringLiteral("O.ru restarted while this answer was being written. Regenerate to try again.")},
        {StreamStop::server(QStringLiteral("unauthorized")),
         QStringLiteral("This device’s account key wasn’t accepted, so this answer couldn’t be collected. Check your "
                        "account key in Settings, then regenerate.")},
        {StreamStop::server(QStringLiteral("forbidden")),
         QStringLiteral("O.ru wouldn’t return this answer for this account. Regenerate to try again.")},
        {StreamStop::server(QStringLiteral("bad_request")),
         QStringLiteral("O.ru couldn’t read this request. Regenerate to try again.")},
        {StreamStop::server(QStringLiteral("rate_limited")), generic},
        {StreamStop::server(QStringLiteral("Forbidden")), generic},
        {StreamStop::server(QStringLiteral("BAD_REQUEST")), generic},
        {StreamStop::server(QString()), generic},
        {StreamStop::transport(502), generic},
        {StreamStop::transport(0), generic},
        {StreamStop::notFound(),
         QStringLiteral("O.ru no longer has this answer — an unfinished answer is held for 48 hours. Regenerate to ask again.")},
        {StreamStop::bufferLost(), generic},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AnswerTexts::failureText(c.stop), c.expected) << c.stop.code.toStdString() << " " << c.stop.status;
}

TEST(AnswerTexts, DroppedCitationsLeaveTheText)
{
    struct Case { const char *text; QSet<int> dropped; const char *expected; };
    // A matched group is rebuilt from the numbers that stay, joined by ", ". That is why "[1,1]"
    // becomes "[1, 1]" even when neither number is dropped, and "[01, 2]" without 2 becomes "[1]".
    // A group left empty disappears but the spaces around it stay, hence the double space in "All
    // gone." A three-digit number is not read as a citation, so [100] stays even though 100 is in
    // the dropped set.
    const Case cases[] = {
        {"See [1, 2] and [3].", {2}, "See [1] and [3]."},
        {"True [2].", {2}, "True ."},
        {"Big [100] stays.", {1, 100}, "Big [100] stays."},
        {"Twice [1,1].", {3}, "Twice [1, 1]."},
        {"All [1, 2] gone.", {1, 2}, "All  gone."},
        {"Spaced [ 1 , 2 ]", {2}, "Spaced [ 1 , 2 ]"}, // no match: a space right after "["
        {"Lines [1,\n 2]", {1}, "Lines [2]"},
        {"Zeros [01, 2]", {2}, "Zeros [1]"},
        {"Broken [1, ] [x] [", {1}, "Broken [1, ] [x] ["},
        {"", {1}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(removeCitations(QString::fromUtf8(c.text), c.dropped), QString::fromUtf8(c.expected)) << c.text;
}

TEST(AnswerTexts, NoDroppedNumbersGiveTheTextUnchanged)
{
    // Rebuilding groups would turn "[1,1]" into "[1, 1]", so an empty set has to return the text
    // as it is, without that tidying.
    const QString text = QStringLiteral("Odd [1,1] and [2 ,3] and [ [ 4] ] stay as they are [1, 2].");
    EXPECT_EQ(removeCitations(text, {}), text);
}

TEST(AnswerTexts, CodeKeepsItsBrackets)
{
    struct Case { const char *text; const char *expected; };
    // Each case drops citation 1, so any "[1]" still in the expected text is one that counts as
    // code. A span closes only on a backtick run of the same length, and a fence only on its own
    // character, at least as long, with no info string after it. An unclosed fence runs to the end
    // of the text, or to the end of the list item or quote that holds it. An escaped or unpaired
    // backtick opens nothing, and a fence marker indented four spaces after a paragraph is plain
    // text, so citations there go.
    const Case cases[] = {
        {"Use `a[1]` here [1].", "Use `a[1]` here ."},
        {"Use ``x = a[1]`` here [1].", "Use ``x = a[1]`` here ."},
        {"Span ``a ` [1] `` end [1]", "Span ``a ` [1] `` end "},
        {"```\nv = a[1]\n```\nProse [1].", "```\nv = a[1]\n```\nProse ."},
        {"~~~py\nv = a[1]\n~~~\n[1] after", "~~~py\nv = a[1]\n~~~\n after"},
        {"Before [1]\n  ```js\n  x[1]\n  ```\n", "Before \n  ```js\n  x[1]\n  ```\n"},
        {"Open fence [1]\n```\ncode[1]\nno close [1]", "Open fence \n```\ncode[1]\nno close [1]"},
        {"````\n```\n[1]\n```\n````\n[1]", "````\n```\n[1]\n```\n````\n"},
        {"Lone ` tick [1]", "Lone ` tick "},
        // Fences as the answer view reads them.
        {"```\n~~~\n[1]\n```\n[1]", "```\n~~~\n[1]\n```\n"},
        {"~~~\n```\n[1]\n~~~\n[1]", "~~~\n```\n[1]\n~~~\n"},
        {"```\n```python\n[1]\n```\n[1]", "```\n```python\n[1]\n```\n"},
        {"~~~~\n[1]\n~~~\n[1]\n~~~~\n[1]", "~~~~\n[1]\n~~~\n[1]\n~~~~\n"},
        {"- a\n  ```\n  x[1]\n- b [1]", "- a\n  ```\n  x[1]\n- b "},
        {"> ~~~\n> x[1]\n\n[1]", "> ~~~\n> x[1]\n\n"},
        {"   ```\n[1]\n   ```\n[1]", "   ```\n[1]\n   ```\n"},
        {"Text [1]\n    ```\n[1]", "Text \n    ```\n"},
        {"| a | b |\n|---|---|\n| `x[1]` | [1] |", "| a | b |\n|---|---|\n| `x[1]` |  |"},
        {"Escaped \\`a[1]` [1]", "Escaped \\`a` "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(removeCitations(QString::fromUtf8(c.text), {1}), QString::fromUtf8(c.expected)) << c.text;
}

// Code literals (blocks and spans) in order, as the Markdown parser reads the text.
QStringList parsedCode(const QString &text)
{
    // Must come before the lookup by name below, which finds only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    // Without the table extension the cells would be parsed as ordinary paragraph text, and the
    // table sample would not test code inside a cell.
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
    const QByteArray utf8 = text.toUtf8();
    // The length is that of the UTF-8 bytes, which differs from the QString length as soon as the
    // text holds non-ASCII characters.
    cmark_parser_feed(parser, utf8.constData(), size_t(utf8.size()));
    cmark_node *document = cmark_parser_finish(parser);
    QStringList out;
    cmark_iter *iter = cmark_iter_new(document);
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
        cmark_node *node = cmark_iter_get_node(iter);
        const cmark_node_type type = cmark_node_get_type(node);
        // Taking only the enter event lists each piece once, in document order. Spans and blocks
        // go into the same list.
        if (ev == CMARK_EVENT_ENTER && (type == CMARK_NODE_CODE || type == CMARK_NODE_CODE_BLOCK))
            out << QString::fromUtf8(cmark_node_get_literal(node));
    }
    // The iterator goes before the tree it walks. The literals belong to the nodes, but the list
    // holds converted copies, so it stays valid after the tree is freed.
    cmark_iter_free(iter);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return out;
}

TEST(AnswerTexts, RemovingCitationsNeverChangesCode)
{
    // The samples put code where a simple line scan could misjudge it: in lists, quotes, tables,
    // indented blocks, spans across a line break and next to inline HTML. Each also has a citation
    // outside code, so removal has something to do.
    const char *const texts[] = {
        "```\n~~~\n[1]\n```\n[2]", "````\n```\n[1, 2]\n````\n[2]", "- a\n  ```\n  x[1]\n- b [2]",
        "> ~~~\n> x[1]\n\n[2]",     "a `x\n[1]` b [2]",         "``a ` [1]`` [2]",
        "p\n| a | b |\n|---|---|\n| `[1]` | [2] |", "    x[1]\n\n[2]", "<b>`</b>` [1]` [2]",
        "1. a\n\n   ~~~\n   [1]\n   ~~~\n2. [2]",
    };
    for (const char *raw : texts) {
        const QString text = QString::fromUtf8(raw);
        SCOPED_TRACE(raw);
        const QStringList code = parsedCode(text);
        // If the parser found no code, the comparison below would match two empty lists and prove
        // nothing.
        EXPECT_FALSE(code.isEmpty());
        // The result is parsed again, so this catches both altered code and a removal that changes
        // where code begins or ends. Both numbers are dropped, which means that brackets inside
        // code survive only because they are code.
        EXPECT_EQ(parsedCode(removeCitations(text, {1, 2})), code);
        EXPECT_NE(removeCitations(text, {1, 2}), text) << "the citation outside code goes";
    }
}

TEST(AnswerTexts, CodeRangesCoverFencesAndSpans)
{
    const QString text = QStringLiteral("a `b` c\n```\nd\n```\ne ``f`` g");
    // Ranges come in text order as start and end offsets, with the end exclusive: the first is 2
    // to 5, so its length is 5 - 2 = 3. A span's range includes its backticks, and a fence's range
    // includes both marker lines and the newline after the closing one, here 8 to 18.
    const auto ranges = AnswerTexts::codeRanges(text);
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(text.mid(ranges[0].first, ranges[0].second - ranges[0].first), QStringLiteral("`b`"));
    EXPECT_EQ(text.mid(ranges[1].first, ranges[1].second - ranges[1].first), QStringLiteral("```\nd\n```\n"));
    EXPECT_EQ(text.mid(ranges[2].first, ranges[2].second - ranges[2].first), QStringLiteral("``f``"));
}

TEST(AnswerTexts, MatchingNotesFoldTitlesAndCompareTextsExactly)
{
    using AnswerTexts::NotePair;
    const QString precomposed = QStringLiteral("Caf\u00e9 list");
    // Same title as above, but in capitals and with the accent as a separate combining character
    // (U+0301). Ignoring case alone would not match the two; the Unicode forms have to be brought
    // together as well.
    const QString combiningCapitals = QStringLiteral("CAFE\u0301 LIST");
    const QList<NotePair> notes{{precomposed, QStringLiteral("beans")},
                                {QStringLiteral("Other"), QStringLiteral("x")},
                                {QStringLiteral("Plain"), QStringLiteral("same")}};
    // "Other" finds its title but not its text, since "x" and "X" differ, so it is left out.
    // "Plain" matches two entries here and is still returned once: the result is a selection from
    // notes, in the order of notes, not a list of pairs found.
    const QList<NotePair> among{{combiningCapitals, QStringLiteral("beans")},
                                {QStringLiteral("other"), QStringLiteral("X")},
                                {QStringLiteral("PLAIN"), QStringLiteral("same")},
                                {QStringLiteral("plain"), QStringLiteral("same")}};
    const auto kept = AnswerTexts::matchingNotes(notes, among);
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0], notes[0]);
    EXPECT_EQ(kept[1], notes[2]);
    EXPECT_TRUE(AnswerTexts::matchingNotes(notes, {}).isEmpty());
}

class RidingTitlesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs before every test, so each one starts with its own container.
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    }
    // The answer is inserted and saved, so it counts as being in a store. It carries no turn
    // record and no never-sent mark; the tests add those afterwards.
    std::shared_ptr<Message> storedAnswer()
    {
        auto m = Message::create(QStringLiteral("assistant"), QStringLiteral("A"), MessageStatus::Done);
        container->mainContext().insert(m);
        container->mainContext().save();
        return m;
    }
    std::shared_ptr<ModelContainer> container;
};

// No value and an empty list are different answers here: the first means the titles are not known
// or not asked for, the second that there are none. Callers must not treat them alike.
TEST_F(RidingTitlesTest, FollowTheEarlierAnswer)
{
    // With the flag off there is no value, even for a stored answer. The temporary pointer lives
    // until the end of the full expression, so get() stays valid during the call.
    EXPECT_EQ(AnswerTexts::ridingTitles(false, storedAnswer().get()), std::nullopt);
    EXPECT_EQ(AnswerTexts::ridingTitles(true, nullptr), QStringList());

    auto withRecord = storedAnswer();
    MemoryTurnRecord record;
    // Titles come back in the order of the record. Empty note texts don't keep a title out.
    record.rode = {RodeNote{QStringLiteral("Trip"), QString()}, RodeNote{QStringLiteral("Diet"), QString()}};
    withRecord->setMemoryTurnData(Json::write(record.toJson()));
    EXPECT_EQ(AnswerTexts::ridingTitles(true, withRecord.get()), (QStringList{QStringLiteral("Trip"), QStringLiteral("Diet")}));

    // Without a record, the never-sent mark decides: marked gives no value, while the unmarked
    // answer further down gives an empty list.
    auto neverSent = storedAnswer();
    neverSent->setNeverSent(true);
    EXPECT_EQ(AnswerTexts::ridingTitles(true, neverSent.get()), std::nullopt);
    neverSent->setMemoryTurnData(QByteArray("not json"));
    EXPECT_EQ(AnswerTexts::ridingTitles(true, neverSent.get()), std::nullopt) << "an unreadable record is no record";

    auto sent = storedAnswer();
    EXPECT_EQ(AnswerTexts::ridingTitles(true, sent.get()), QStringList());

    // Carries the same mark as neverSent above, yet gives an empty list: removal from the context
    // outweighs the mark, so that check has to come first. No save is needed for the removal to
    // count.
    auto deleted = storedAnswer();
    deleted->setNeverSent(true);
    container->mainContext().remove(deleted);
    EXPECT_EQ(AnswerTexts::ridingTitles(true, deleted.get()), QStringList());

    // Never inserted, so it is treated like the removed answer and its never-sent mark has no
    // effect.
    auto loose = Message::create(QStringLiteral("assistant"), QStringLiteral("A"), MessageStatus::Done);
    loose->setNeverSent(true);
    EXPECT_EQ(AnswerTexts::ridingTitles(true, loose.get()), QStringList()) << "outside any store";
}

}  // namespace AnswerTextsTests
