#include "oru/Platform/Graphemes.h"

#include <QList>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

namespace GraphemesTests {

TEST(Graphemes, CountAndCutKeepCharactersWhole)
{
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // man ZWJ woman ZWJ girl
    const QString decomposed = QStringLiteral("e\u0301");                                                                 // e + combining acute
    struct Case
    {
        const char *name;
        QString text;
        qsizetype characters;
        qsizetype limit;
        QString prefix;
    };
    const QList<Case> cases{
        {"empty", QString(), 0, 3, QString()},
        {"plain", QStringLiteral("abcdef"), 6, 3, QStringLiteral("abc")},
        {"limit zero", QStringLiteral("abc"), 3, 0, QString()},
        {"negative limit", QStringLiteral("abc"), 3, -1, QString()},
        {"limit beyond the text", QStringLiteral("abc"), 3, 10, QStringLiteral("abc")},
        {"joined emoji count once", family + QStringLiteral("x"), 2, 1, family},
        {"accent stays with its letter", decomposed + decomposed, 2, 1, decomposed},
        {"short in characters, long in units", family + family, 2, 2, family + family},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Graphemes::count(c.text), c.characters);
        EXPECT_EQ(Graphemes::prefix(c.text, c.limit), c.prefix);
    }
}


// What the whole text's boundaries say, one boundary at a time.
QList<qsizetype> boundariesOf(const QString &text)
{
    QList<qsizetype> ends;
    if (text.isEmpty())
        return ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        ends.append(next);
    return ends;
}

QString referencePrefix(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return QString();
    const QList<qsizetype> ends = boundariesOf(text);
    return limit >= ends.size() ? text : text.left(ends.at(limit - 1));
}

// Count and cut equal the boundaries of the whole text for texts of many
// scripts, marks, joiners, CR LF, surrogate pairs and conjoining Hangul, at
// every limit, also where the first characters are plain and a mark or a
// pair comes right at or after the cut, or far beyond it.
TEST(Graphemes, CountAndCutEqualTheWholeTextsBoundaries)
{
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"); // man ZWJ woman
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");                   // two regional indicators
    const QString jamo = QStringLiteral("\u1100\u1161\u11A8");                                         // one syllable in three letters
    const QStringList pieces{QStringLiteral("plain words "), QStringLiteral("e\u0301"), QStringLiteral("\r\n"),
                             QStringLiteral("\r"), QStringLiteral("\n"), family, flag, jamo,
                             QStringLiteral("\uAC00\u11A8"), QStringLiteral("\u0915\u094D\u0937"), // Devanagari conjunct
                             QStringLiteral("\u0E01\u0E33"), QStringLiteral("\uFF76\uFF9E"), QStringLiteral("\u0600\u0661"),
                             QStringLiteral("Привет мир "), QStringLiteral("漢字かな"), QStringLiteral("한국어 "),
                             QStringLiteral("\u00AD"), QStringLiteral("x\u200Cy"), QStringLiteral("\u0646\u064E")};
    QStringList texts{QString(), QStringLiteral("a"), QStringLiteral("abc"), QStringLiteral("\r\n\r\n")};
    for (const QString &piece : pieces) {
        texts.append(piece);
        texts.append(QStringLiteral("abcdefgh") + piece + QStringLiteral("ijk"));
        texts.append(QStringLiteral("abc") + piece);
        texts.append(piece + piece + piece);
        // A plain run long enough that the cut is decided far before the piece,
        // and the piece far beyond any first look at the text.
        texts.append(QString(40, u'w') + piece + QString(3, u'z'));
        texts.append(QStringLiteral("ab") + QString(300, u'y') + piece);
    }
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        texts.append(pieces[i] + pieces[i + 1] + pieces[i] + QStringLiteral("tail"));
    // Many marks on one letter: a character longer than any first look.
    texts.append(QStringLiteral("ab") + u'e' + QString(200, QChar(0x0301)) + QStringLiteral("cd"));
    for (const QString &text : std::as_const(texts)) {
        SCOPED_TRACE(text.toStdString());
        const qsizetype characters = boundariesOf(text).size();
        EXPECT_EQ(Graphemes::count(text), characters);
        for (qsizetype limit = -1; limit <= characters + 1; ++limit)
            EXPECT_EQ(Graphemes::prefix(text, limit), referencePrefix(text, limit)) << "limit " << limit;
    }
}

// Every unit of the basic plane before and after a plain letter, CR LF or a
// Hangul syllable, and doubled, counts as the whole text's boundaries say.
TEST(Graphemes, EveryBasicPlaneUnitCountsAsTheBoundariesSay)
{
    const QStringList neighbours{QStringLiteral("a"), QStringLiteral("\r\n"), QStringLiteral("\uAC01")};
    int differing = 0;
    for (char32_t code = 1; code <= 0xFFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF)
            continue;
        const QString unit = QString(QChar(char16_t(code)));
        for (const QString &beside : neighbours) {
            for (const QString &text : {beside + unit + beside + unit + unit}) {
                if (Graphemes::count(text) != boundariesOf(text).size()
                    || Graphemes::prefix(text, 1) != referencePrefix(text, 1)) {
                    ADD_FAILURE() << "unit " << std::hex << quint32(code);
                    if (++differing > 10)
                        return;
                }
            }
        }
    }
}

}  // namespace GraphemesTests
