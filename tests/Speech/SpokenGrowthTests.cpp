// A text that grows by appends gets its larger block made ahead, a page or
// so per step: its value must never change by it, the appends must find room
// without reallocating once the copy has been made, and a text changed in any
// other way must never be replaced by a stale copy.
#include "oru/Speech/Voice/SpokenGrowth.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <string>

namespace SpokenGrowthTests {

namespace {

using Voice::GrowthAhead;

// A piece of `size` units that differs from its neighbours, so that a copy
// taken from the wrong place shows.
QString pieceOf(qsizetype size, int seed)
{
    QString out;
    out.reserve(size);
    for (qsizetype i = 0; i < size; ++i)
        out.append(QChar(char16_t(u'a' + (seed * 7 + i) % 26)));
    return out;
}

struct Growth
{
    const char *name;
    QList<qsizetype> pieces; // appended in turn, repeated until the text is `total` long
    qsizetype total;
};

TEST(GrowthAhead, KeepsTheValueAndMakesTheRoomBeforeTheAppendsNeedIt)
{
    const QList<Growth> growths = {
        {"pieces of 40", {40}, 300'000},
        {"single units", {1}, 40'000},
        {"mixed small pieces", {7, 40, 3, 120, 1}, 200'000},
        {"pieces of a page", {2048}, 300'000},
    };
    for (const Growth &growth : growths) {
        QString text;
        QString expected;
        GrowthAhead ahead;
        int replaced = 0;
        int reallocatedLarge = 0;
        for (int i = 0; text.size() < growth.total; ++i) {
            const QString piece = pieceOf(growth.pieces[i % growth.pieces.size()], i);
            const QChar *before = text.constData();
            const qsizetype sizeBefore = text.size();
            text.append(piece);
            expected.append(piece);
            // Appending moved a text the copy had been made for in time.
            if (sizeBefore >= 4 * GrowthAhead::kFrom && text.constData() != before)
                ++reallocatedLarge;
            const QChar *kept = text.constData();
            if (ahead.step(text)) {
                ++replaced;
                EXPECT_NE(text.constData(), kept) << growth.name;
            } else {
                EXPECT_EQ(text.constData(), kept) << growth.name << ": moved without being replaced";
            }
            ASSERT_EQ(text, expected) << growth.name << " after piece " << i;
        }
        EXPECT_GT(replaced, 2) << growth.name;
        EXPECT_EQ(reallocatedLarge, 0) << growth.name;
    }
}

TEST(GrowthAhead, ATextChangedOtherwiseIsNeverReplacedByAStaleCopy)
{
    // Each change happens while a copy is being made; the text keeps the
    // value the change gave it at every later step.
    struct Change
    {
        const char *name;
        void (*apply)(QString &);
    };
    const QList<Change> changes = {
        {"a unit overwritten in place", [](QString &t) { t[5] = u'#'; }},
        {"the front removed", [](QString &t) { t.remove(0, 3000); }},
        {"a middle part replaced", [](QString &t) { t.replace(100, 10, u"0123456789"_qs); }},
        {"emptied", [](QString &t) { t.clear(); }},
        {"replaced by another text", [](QString &t) { t = pieceOf(t.size(), 99); }},
        {"shrunk then grown back", [](QString &t) { t.chop(500); t.append(pieceOf(500, 98)); }},
    };
    for (const Change &change : changes) {
        QString text;
        GrowthAhead ahead;
        int i = 0;
        while (!ahead.copying()) {
            text.append(pieceOf(40, i++));
            ahead.step(text);
            ASSERT_LT(text.size(), 1'000'000) << change.name << ": no copy was started";
        }
        change.apply(text);
        QString expected = text;
        expected.detach();
        for (int j = 0; j < 2000; ++j) {
            const QString piece = pieceOf(40, i++);
            text.append(piece);
            expected.append(piece);
            ahead.step(text);
            ASSERT_EQ(text, expected) << change.name << " at step " << j;
        }
    }
}

TEST(GrowthAhead, ATextSharedWithAnotherIsLeftAlone)
{
    QString text = pieceOf(3 * GrowthAhead::kFrom, 1);
    text.reserve(4 * GrowthAhead::kFrom);
    const QString other = text;
    GrowthAhead ahead;
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(ahead.step(text));
    EXPECT_FALSE(ahead.copying());
    EXPECT_EQ(other.constData(), text.constData());
    EXPECT_EQ(other, pieceOf(3 * GrowthAhead::kFrom, 1));
}

} // namespace

} // namespace SpokenGrowthTests
