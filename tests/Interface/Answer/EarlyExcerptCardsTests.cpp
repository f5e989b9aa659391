// The early excerpt and first-take cards' texts and decisions.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/EarlyExcerptCards.h"
#include "oru/Platform/Appearance.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace EarlyExcerptCardsTests {

namespace {

// The default title differs from every host used below, so a result of "The Title" can only come
// from the fallback.
OruPreview preview(const QString &url, const QString &title = QStringLiteral("The Title"))
{
    return OruPreview{QStringLiteral("excerpt"), title, url};
}

// Builds an assistant message that is still streaming. The slot models receive a raw pointer to
// it, so each test keeps the returned shared pointer alive for as long as its slot.
std::shared_ptr<Message> answer(const QString &content, std::optional<QString> firstTake)
{
    auto m = Message::create(QString::fromLatin1(Message::kRoleAssistant), content, MessageStatus::Streaming);
    m->setFirstTake(firstTake);
    return m;
}

} // namespace

TEST(EarlyExcerptCard, SourceIsTheHostWithoutWwwOrElseTheTitle)
{
    struct Case
    {
        const char *url;
        const char *source;
    };
    const Case cases[] = {
        {"https://www.nature.com/articles/1", "nature.com"},
        {"https://en.wikipedia.org/wiki/Octopus", "en.wikipedia.org"},
        {"http://wwwx.example.org/", "wwwx.example.org"},
        {"https://WWW.Example.com/", "example.com"}, // hosts read in lower case
        {"not a url", "The Title"},
        {"", "The Title"},
        {"mailto:someone@example.com", "The Title"},
        {"/relative/path", "The Title"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(earlyExcerptSource(preview(QString::fromUtf8(c.url))), QString::fromUtf8(c.source)) << c.url;
    EXPECT_EQ(earlyExcerptLabel(preview(QStringLiteral("https://www.bbc.co.uk/news"))),
              QStringLiteral("From bbc.co.uk — while Oru writes"));
}

TEST(EarlyExcerptCard, ModelFollowsItsPreview)
{
    EarlyExcerptCardModel model;
    QSignalSpy spy(&model, &EarlyExcerptCardModel::previewChanged);
    model.setUrl(QStringLiteral("https://www.nasa.gov/x"));
    // Setting the same address again is not a change, so the signal count stays at one.
    model.setUrl(QStringLiteral("https://www.nasa.gov/x"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(model.label(), QStringLiteral("From nasa.gov — while Oru writes"));
    EXPECT_EQ(model.symbol(), QStringLiteral("text.quote"));
}

TEST(FirstTake, CardTextsAndLooks)
{
    FirstTakeCardModel card;
    card.setText(QStringLiteral("Yes."));
    EXPECT_EQ(card.heading(), QStringLiteral("FIRST TAKE"));
    EXPECT_TRUE(card.showsSwell());
    EXPECT_EQ(card.textRole(), QStringLiteral("ink"));
    EXPECT_EQ(card.accessibilityLabel(), QStringLiteral("First take, Oru's quick answer while the full one is written. Yes."));
    // Superseding changes the whole look at once: the heading gains its second half, the swell
    // stops, the text turns muted and the spoken label says where the full answer is.
    card.setSuperseded(true);
    EXPECT_EQ(card.heading(), QStringLiteral("FIRST TAKE · FULL ANSWER BELOW"));
    EXPECT_FALSE(card.showsSwell());
    EXPECT_EQ(card.textRole(), QStringLiteral("inkMuted"));
    EXPECT_EQ(card.accessibilityLabel(), QStringLiteral("First take, Oru's quick answer. The full answer is below. Yes."));
    // The free function returns the heading in sentence case, while the card's own heading() gives
    // the same words in capitals.
    EXPECT_EQ(firstTakeHeading(false), QStringLiteral("First take"));
    EXPECT_EQ(firstTakeHeading(true), QStringLiteral("First take · full answer below"));
}

TEST(FirstTake, SlotShowsANonEmptyFirstTakeOnly)
{
    TestAppearance appearance;
    // A take that is absent and one that is present but empty must both leave the slot hidden.
    for (const std::optional<QString> &take : {std::optional<QString>(), std::optional<QString>(QString())}) {
        auto m = answer(QString(), take);
        FirstTakeSlotModel slot(&appearance);
        slot.setMessage(m.get());
        EXPECT_FALSE(slot.shows());
    }
    auto m = answer(QString(), QStringLiteral("Quick"));
    FirstTakeSlotModel slot(&appearance);
    slot.setMessage(m.get());
    EXPECT_TRUE(slot.shows());
    EXPECT_EQ(slot.text(), QStringLiteral("Quick"));
    // The take goes: the card leaves, keeping its last text while it fades.
    QSignalSpy spy(&slot, &FirstTakeSlotModel::changed);
    m->setFirstTake(std::nullopt);
    // At least one signal is required, not an exact number, so the model may report the change in
    // several steps.
    EXPECT_GE(spy.count(), 1);
    EXPECT_FALSE(slot.shows());
    EXPECT_EQ(slot.text(), QStringLiteral("Quick"));
}

TEST(FirstTake, SlotIsSupersededWhenTheParentSaysOrTheAnswerAlreadyHadText)
{
    TestAppearance appearance;
    {
        auto m = answer(QString(), QStringLiteral("Quick"));
        FirstTakeSlotModel slot(&appearance);
        slot.setMessage(m.get());
        // Coming on screen is the moment the slot looks at the message's content. It is empty
        // here, so the card does not count as restored, and only the parent's flag can supersede
        // it later.
        slot.cameOnScreen();
        EXPECT_FALSE(slot.restored());
        EXPECT_FALSE(slot.cardSuperseded());
        m->setContent(QStringLiteral("The full answer")); // not looked at while on screen
        EXPECT_FALSE(slot.cardSuperseded());
        slot.setSuperseded(true);
        EXPECT_TRUE(slot.cardSuperseded());
    }
    {
        auto m = answer(QStringLiteral("Already here"), QStringLiteral("Quick"));
        FirstTakeSlotModel slot(&appearance);
        slot.setMessage(m.get());
        // The answer has text before the slot first appears, so the card is marked restored and
        // shows as superseded from the start.
        slot.cameOnScreen();
        EXPECT_TRUE(slot.restored());
        EXPECT_TRUE(slot.cardSuperseded()); // even though the parent passes false
        m->setContent(QString());
        slot.cameOnScreen(); // set again each time it comes on screen
        EXPECT_FALSE(slot.cardSuperseded());
    }
}

TEST(FirstTake, ReducedMotionTurnsTheEaseOutOff)
{
    // Declared before the slot, which keeps a pointer to it and reacts to its later changes.
    // Locals are destroyed in reverse order, so the appearance outlives the slot.
    TestAppearance appearance;
    FirstTakeSlotModel slot(&appearance);
    EXPECT_EQ(slot.animationDuration(), 280);
    QSignalSpy spy(&slot, &FirstTakeSlotModel::changed);
    appearance.setReduceMotion(true);
    // Switching reduced motion on must announce itself once, so that a view bound to the duration
    // reads the new value of 0 in place of 280.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(slot.animationDuration(), 0);
}

}  // namespace EarlyExcerptCardsTests
