/*
 * Runs the capture of selected text against a scripted desktop and checks which text, if any, is
 * chosen to be spoken. The focused element is asked first, and its answer decides whether the
 * primary selection is read at all. Each source is set up before captured() drives the coroutine
 * to its end, and its read counter then shows which path was taken.
 */
#include "oru/Speech/Selection/SelectionCapture.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace SelectionCaptureTests {

namespace {

using SelectionCapture::Answer;
using SelectionCapture::FocusedSelection;
using SelectionCapture::Outcome;

// The desktop as a test sets it: what the focused element says, and the
// primary selection, counting how often each is read.
struct ScriptedSource final : SelectionCapture::Source
{
    std::optional<FocusedSelection> focused;
    std::optional<QString> primary;
    int primaryReads = 0;

    QCoro::Task<std::optional<FocusedSelection>> focusedSelection() override { co_return focused; }
    std::optional<QString> primarySelection() override
    {
        primaryReads += 1;
        return primary;
    }
};

// The source is passed by reference into a coroutine, so it must outlive the call; draining the
// events here lets the capture finish before the caller's source goes away. The fallback to empty
// only avoids reading a missing value, as the check above it has already failed by then.
Outcome captured(ScriptedSource &source)
{
    auto outcome = OruTest::start(SelectionCapture::capture(source));
    OruTest::drainEvents();
    EXPECT_TRUE(outcome->done);
    return outcome->value.value_or(Outcome::empty());
}

TEST(SelectionCapture, DecidesByWhatTheFocusedElementSays)
{
    struct Case
    {
        const char *name;
        std::optional<FocusedSelection> focused;
        std::optional<QString> primary;
        Outcome expected;
        int primaryReads;
    };
    const QString primary = QStringLiteral("From elsewhere.");
    // The first answer in FocusedSelection says whether the element is a password entry, and
    // anything but a clear no is refused. The last says whether the selection starts a line. In
    // the final case the text is not blank, so the primary selection stays unread even though
    // nothing speakable remains.
    const QList<Case> cases{
        {"a password entry is refused, selection or not", FocusedSelection{Answer::yes, QStringLiteral("hunter2"), Answer::yes},
         primary, Outcome::secure(), 0},
        {"an element of unknown kind is refused too", FocusedSelection{Answer::unknown, std::nullopt, Answer::unknown},
         primary, Outcome::secure(), 0},
        {"its selection is read without the primary selection",
         FocusedSelection{Answer::no, QStringLiteral("Read me."), Answer::no}, primary,
         Outcome::ofText(QStringLiteral("Read me.")), 0},
        {"a blank selection goes on to the primary selection", FocusedSelection{Answer::no, QStringLiteral(" \n\t"), Answer::yes},
         primary, Outcome::ofText(primary), 1},
        {"an unreadable selection goes on to the primary selection", FocusedSelection{Answer::no, std::nullopt, Answer::unknown},
         primary, Outcome::ofText(primary), 1},
        {"no focused element: the primary selection", std::nullopt, primary, Outcome::ofText(primary), 1},
        {"nothing anywhere is empty", std::nullopt, std::nullopt, Outcome::empty(), 1},
        {"a blank primary selection is empty", std::nullopt, QStringLiteral("   \n"), Outcome::empty(), 1},
        {"marks that speaking leaves out make nothing", FocusedSelection{Answer::no, QStringLiteral("[1] [2]"), Answer::no},
         primary, Outcome::empty(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source;
        source.focused = c.focused;
        source.primary = c.primary;
        EXPECT_EQ(captured(source), c.expected);
        // The outcome alone cannot show that a refused element left the primary selection
        // untouched; the count of zero does.
        EXPECT_EQ(source.primaryReads, c.primaryReads);
    }
}

TEST(SelectionCapture, OnlyASelectionKnownToStartALineMayOpenWithACitationDefinition)
{
    // A first line in the form of a citation definition is left out when the
    // selection starts a line, and read as words when it may be the middle
    // of one.
    const QString selected = QStringLiteral("[1]: https://example.com/a\nAfter.");
    const auto spoken = [&](Answer startsLine) {
        ScriptedSource source;
        source.focused = FocusedSelection{Answer::no, selected, startsLine};
        return captured(source);
    };
    const Outcome atLineStart = spoken(Answer::yes);
    const Outcome midLine = spoken(Answer::no);
    EXPECT_EQ(spoken(Answer::unknown), midLine) << "an unknown start reads as the middle of a line";
    EXPECT_EQ(atLineStart, Outcome::ofText(QStringLiteral("After.")));
    EXPECT_NE(atLineStart, midLine);

    // With `focused` left unset, capture goes on to the primary selection, which carries no word
    // about where its line starts.
    ScriptedSource copied;
    copied.primary = selected;
    EXPECT_EQ(captured(copied), midLine) << "the primary selection is always taken as the middle of a line";
}

} // namespace

} // namespace SelectionCaptureTests
