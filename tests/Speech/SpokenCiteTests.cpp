// The citation marker recogniser: which bracket contents are markers, which
// are not, and which are still undecided at the end of a growing text.
#include "oru/Speech/Voice/SpokenCite.h"

#include <gtest/gtest.h>

#include <QString>

namespace SpokenCiteTests {

namespace {

using Voice::Cite;

struct Case
{
    QString text;
    qsizetype expected; // the end of the marker, or -1 / -2
};

const QString kLenticularOpen = QStringLiteral("\u3010");
const QString kLenticularClose = QStringLiteral("\u3011");

// Wraps the content in the brackets that follow stricter rules than square ones: one number,
// without blanks before it or a list.
QString lenticular(const QString &inside)
{
    return kLenticularOpen + inside + kLenticularClose;
}

} // namespace

// The result is the offset after the closer, so "[1]" gives 3. With "see " in front, the opener
// moves to 4 and the end to 7, which also shows that offsets count from the start of the whole
// text.
TEST(SpokenCite, CompleteMarkersEndJustPastTheirCloser)
{
    const QStringList markers{
        QStringLiteral("[1]"),           QStringLiteral("[12]"),         QStringLiteral("[123]"),
        QStringLiteral("[ 1 ]"),         QStringLiteral("[1,2]"),        QStringLiteral("[1, 2, 3]"),
        QStringLiteral("[1-3]"),         QStringLiteral("[1\u20133]"),   QStringLiteral("[1 - 3]"),
        QStringLiteral("[\uFF11]"),      QStringLiteral("[^1]"),         QStringLiteral("[^note]"),
        QStringLiteral("[^ a b]"),       QStringLiteral("[source 1]"),   QStringLiteral("[Sources 1, 2]"),
        QStringLiteral("[source1]"),     QStringLiteral("[3\u2020source]"), QStringLiteral("[1\u2020]"),
        lenticular(QStringLiteral("12")), lenticular(QStringLiteral("4\u2020source")),
        QStringLiteral("\uFF3B1\uFF3D"), QStringLiteral("\uFF3B^a\uFF3D"),
    };
    for (const QString &marker : markers) {
        EXPECT_EQ(Cite::end(marker, 0), marker.size()) << marker.toStdString();
        // What follows the closer does not matter.
        EXPECT_EQ(Cite::end(QStringLiteral("see ") + marker + QStringLiteral(" more]"), 4), 4 + marker.size())
            << marker.toStdString();
    }
}

TEST(SpokenCite, OtherBracketsAreNoMarker)
{
    const QStringList texts{
        QStringLiteral("[1234]"),   QStringLiteral("[1 2]"),   QStringLiteral("[1,]"),      QStringLiteral("[a]"),
        QStringLiteral("[]"),       QStringLiteral("[ ]"),     QStringLiteral("[^]"),       QStringLiteral("[source]"),
        QStringLiteral("[sources]"), QStringLiteral("[s1]"),   QStringLiteral("[ 1\u2020x]"), QStringLiteral("[1, 2\u2020x]"),
        lenticular(QStringLiteral("1, 2")), lenticular(QStringLiteral(" 1")), lenticular(QStringLiteral("1234")),
        QStringLiteral("[1\n]"),    QStringLiteral("[^a\nb]"), QStringLiteral("[source\n1]"),
        // A lenticular closer does not close a square bracket.
        QStringLiteral("[12\u3011]"),
    };
    for (const QString &text : texts)
        EXPECT_EQ(Cite::end(text, 0), Cite::kNone) << text.toStdString();
}

// Each text is a valid beginning that more characters could complete, which must not be confused
// with kNone: a caller with growing text has to wait instead of treating the bracket as plain.
TEST(SpokenCite, AMarkerStillArrivingIsUndecided)
{
    const QStringList texts{QStringLiteral("[1"), QStringLiteral("[^no"), QStringLiteral("[sour"), QStringLiteral("["),
                            QStringLiteral("[1, "), kLenticularOpen + QStringLiteral("4\u2020so")};
    for (const QString &text : texts)
        EXPECT_EQ(Cite::end(text, 0), Cite::kUndecided) << text.toStdString();
}

// The opener is at offset 2, and the recogniser does not search for it from elsewhere. Offsets
// outside the text, -1 and 99, and the one equal to its length, 5, are accepted and give kNone.
TEST(SpokenCite, APositionWithoutOpenerFindsNothing)
{
    const QString text = QStringLiteral("a [1]");
    const qsizetype positions[] = {-1, 0, 1, 3, 5, 99};
    for (const qsizetype at : positions)
        EXPECT_EQ(Cite::end(text, at), Cite::kNone) << at;
    EXPECT_EQ(Cite::end(text, 2), 5);
}

// The letter "a" cannot begin a marker, so the state is dead from the first character. The later
// "1" would start a number in a fresh recogniser, but must not revive this one.
TEST(SpokenCite, ADeadRecogniserStaysDead)
{
    Cite cite = Cite::forOpener(u'[');
    for (const char16_t u : u"a1]^")
        cite.advance(u);
    EXPECT_EQ(cite.state, Cite::State::dead);
    cite.advance(u'1');
    EXPECT_EQ(cite.state, Cite::State::dead);
}

// Feeds the content after the opener one character at a time and looks at the state left behind.
// advance() does not end a marker at its closer: with the lenticular opener, the label state lasts
// through the closer and the "x" after it. The fourth digit of "1234" is what turns number into
// dead.
TEST(SpokenCite, TheRecogniserWalksThroughItsStates)
{
    struct Walk
    {
        const char16_t *content;
        char16_t opener;
        Cite::State state;
    };
    const Walk walks[] = {
        {u" ", u'[', Cite::State::lead},         {u"1", u'[', Cite::State::number},
        {u"1,", u'[', Cite::State::separator},   {u"1 ", u'[', Cite::State::trail},
        {u"^", u'[', Cite::State::caret},        {u"^x", u'[', Cite::State::footnote},
        {u"1\u2020", u'[', Cite::State::label},  {u"sou", u'[', Cite::State::word},
        {u"sources ", u'[', Cite::State::wordSpace}, {u"1\u2020\u3011x", 0x3010, Cite::State::label},
        {u"1234", 0x3010, Cite::State::dead},
    };
    for (const Walk &walk : walks) {
        Cite cite = Cite::forOpener(walk.opener);
        // Stops at the terminating zero of the literal, so that zero is not fed in.
        for (const char16_t *u = walk.content; *u; ++u)
            cite.advance(*u);
        EXPECT_EQ(cite.state, walk.state) << QString::fromUtf16(walk.content).toStdString();
    }
}

} // namespace SpokenCiteTests
