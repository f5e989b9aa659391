// The slash button and the host of the slash popup: when the popup shows and
// with which filter, what choosing a skill writes into the draft, and the
// button following the open state.
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "oru/Interface/ChatWindow/Composer/ComposerSlash.h"
#include "ComposerTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace SlashTests {

namespace {

using namespace ComposerTest;

// Drives ComposerSlash from both of its inputs and reads the result back through the view. The
// popup shows for either of two reasons: the draft parses as a command still being typed, or the
// view's commands-open flag is set. The slash object holds neither on its own: toggle() and
// insert() show up in the view's flag and draft, and changes made on the view show up in the slash
// object's popup and button state.
class SlashTest : public Fixture
{
protected:
    ComposerSlash &slash() { return *view->composer()->slash(); }
};

TEST_F(SlashTest, TypedFilterReadsACommandBeingTyped)
{
    const QString emoji = QString::fromUtf16(u"\U0001F600"); // one character, two UTF-16 units
    struct Case
    {
        QString draft;
        std::optional<QString> filter;
    };
    // An engaged empty filter ("/") differs from nullopt: the first lists every skill, the second
    // means no command. The limit counts characters, not UTF-16 units, so 28 emoji (56 units)
    // still pass and 29 do not.
    const std::vector<Case> cases = {
        {QStringLiteral("/"), QString()},
        {QStringLiteral("/wri"), QStringLiteral("wri")},
        {QStringLiteral("wri"), std::nullopt},
        {QStringLiteral(" /wri"), std::nullopt},
        {QStringLiteral("/wri "), std::nullopt},
        {QStringLiteral("/a\tb"), std::nullopt},
        {QStringLiteral("/a\nb"), std::nullopt},
        {QStringLiteral("/a\u00A0b"), std::nullopt},
        {QStringLiteral("/") + QString(28, u'x'), QString(28, u'x')},
        {QStringLiteral("/") + QString(29, u'x'), std::nullopt},
        {QStringLiteral("/") + emoji.repeated(28), emoji.repeated(28)},
        {QStringLiteral("/") + emoji.repeated(29), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        EXPECT_EQ(ComposerSlash::typedFilter(c.draft), c.filter);
    }
}

TEST_F(SlashTest, ThePopupShowsWhileOpenOrWhileACommandIsTyped)
{
    EXPECT_FALSE(slash().popupShown());

    view->setDraft(QStringLiteral("/"));
    EXPECT_TRUE(slash().popupShown());
    EXPECT_EQ(slash().popupFilter(), QString()) << "every skill";

    view->setDraft(QStringLiteral("/sum"));
    EXPECT_TRUE(slash().popupShown());
    EXPECT_EQ(slash().popupFilter(), QStringLiteral("sum"));

    view->setDraft(QStringLiteral("/sum "));
    EXPECT_FALSE(slash().popupShown()) << "a space after the word ends the command";

    // "Hello" is not a command, so from here the open flag alone decides whether the popup shows.
    view->setDraft(QStringLiteral("Hello"));
    slash().toggle();
    EXPECT_TRUE(view->commandsOpen());
    EXPECT_TRUE(slash().popupShown());
    EXPECT_EQ(slash().popupFilter(), QString()) << "opened by the button: no filter";
    slash().toggle();
    EXPECT_FALSE(slash().popupShown());
}

TEST_F(SlashTest, ChoosingASkillWritesItsCommandAndCloses)
{
    struct Case
    {
        QString draft;
        bool openedByButton;
        QString after;
    };
    // A draft that is a command being typed is replaced whole, even when the button opened the
    // popup. Other text is kept and the command appended, with a space put in between only if the
    // text does not already end in whitespace: "Draft" gains one, "Draft\n" does not.
    const std::vector<Case> cases = {
        {QStringLiteral("/wri"), false, QStringLiteral("/write ")},
        {QStringLiteral("/"), false, QStringLiteral("/write ")},
        {QStringLiteral("/wri"), true, QStringLiteral("/write ")},
        {QStringLiteral("Draft"), true, QStringLiteral("Draft /write ")},
        {QStringLiteral("Draft "), true, QStringLiteral("Draft /write ")},
        {QStringLiteral("Draft\n"), true, QStringLiteral("Draft\n/write ")},
        {QString(), true, QStringLiteral("/write ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        view->setDraft(c.draft);
        view->setCommandsOpen(c.openedByButton);
        slash().insert(QStringLiteral("write"));
        EXPECT_EQ(view->draft(), c.after);
        EXPECT_FALSE(view->commandsOpen());
        EXPECT_FALSE(slash().popupShown()) << "the draft now ends in a space";
    }
}

TEST_F(SlashTest, TheButtonFollowsTheOpenStateWhateverChangedIt)
{
    QSignalSpy changed(&slash(), &ComposerSlash::changed);
    EXPECT_EQ(slash().buttonTint(), QStringLiteral("kitSecondaryLabel"));
    slash().toggle();
    EXPECT_TRUE(slash().open());
    EXPECT_EQ(slash().buttonTint(), QStringLiteral("kitAccent"));
    slash().insert(QStringLiteral("plan"));
    EXPECT_FALSE(slash().open());
    EXPECT_EQ(slash().buttonTint(), QStringLiteral("kitSecondaryLabel"));
    view->setCommandsOpen(true);
    EXPECT_EQ(slash().buttonTint(), QStringLiteral("kitAccent"));
    // One signal at least for each of the three flips: toggle() opens, insert() closes,
    // setCommandsOpen() opens again.
    EXPECT_GE(changed.count(), 3);
    EXPECT_EQ(slash().buttonLabel(), QStringLiteral("Skills"));
    EXPECT_EQ(slash().buttonHint(), QStringLiteral("Lists your skills and the Memory switch"));
    EXPECT_EQ(slash().buttonHelp(), QStringLiteral("Skills and the Memory switch"));
}

TEST_F(SlashTest, SendingClosesThePopup)
{
    openSession();
    view->setCommandsOpen(true);
    // The spaces keep this draft from counting as a command being typed, so the flag is what holds
    // the popup open until send().
    view->setDraft(QStringLiteral("/write a haiku"));
    view->composer()->send();
    EXPECT_FALSE(view->commandsOpen());
    EXPECT_FALSE(slash().popupShown());
    // Lets the turn started by send() finish before the fixture is torn down.
    ASSERT_TRUE(waitForTurnsToEnd());
}

} // namespace

}  // namespace SlashTests
