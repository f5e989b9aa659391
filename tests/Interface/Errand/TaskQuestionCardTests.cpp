// The question card: fixed texts around the model's question, which is kept
// exactly as written, and the one item a screen reader reads.
#include "oru/Interface/Errand/TaskQuestionCard.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace TaskQuestionCardTests {

namespace {

TEST(TaskQuestionCardTest, ShowsTheQuestionAsWrittenAndReadsAsOneItem)
{
    const QString cases[] = {
        QStringLiteral("Which day suits you?"),
        // Markdown and markup stay as they are: nothing is styled or looked up.
        QStringLiteral("Is **Friday** ok? <b>Or</b> `Saturday`?\n- a\n- b"),
        QString(),
    };
    for (const QString &question : cases) {
        TaskQuestionCard card(question);
        EXPECT_EQ(card.question(), question);
        EXPECT_EQ(card.label(), QStringLiteral("Oru asks"));
        EXPECT_EQ(card.symbol(), QStringLiteral("questionmark.bubble"));
        EXPECT_EQ(card.hint(), QStringLiteral("Type your answer below."));
        EXPECT_EQ(card.accessibleName(), QStringLiteral("Oru asks, ") + question + QStringLiteral(", Type your answer below."));
    }
}

TEST(TaskQuestionCardTest, TellsObserversOnlyOfANewQuestion)
{
    TaskQuestionCard card(QStringLiteral("First?"));
    QSignalSpy changed(&card, &TaskQuestionCard::questionChanged);
    card.setQuestion(QStringLiteral("First?"));
    EXPECT_EQ(changed.count(), 0);
    card.setQuestion(QStringLiteral("Second?"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(card.question(), QStringLiteral("Second?"));
}

} // namespace

}  // namespace TaskQuestionCardTests
