/*
 * Checks the message field's model and the free text rules beside it: when a draft counts as a
 * command, how a chosen skill or dictated words are merged into it, and when it may be sent.
 * Fixture tests share one setup, a model that owns a hand-driven dictation engine and watches an
 * in-memory store, and they play the engine's part by calling its handlers. The popup can be
 * opened by the typed draft or by a button, and both routes meet in insertCommand(). Sending only
 * emits a signal and leaves the draft in place.
 */
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Kit/ManualDictation.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace KitComposerTests {

namespace {

class ComposerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto engine = std::make_unique<ManualDictation>();
        // Taken before the move, because the model owns the engine afterwards. The pointer is
        // valid only as long as the model is.
        dictation = engine.get();
        model = std::make_unique<KitComposerModel>(std::move(engine), &defaults);
        model->setSendLabel(QStringLiteral("Send"));
    }
    // Declared before the model so that it is destroyed after it; the model holds a pointer to
    // this store.
    MemoryUserDefaults defaults;
    ManualDictation *dictation = nullptr;
    std::unique_ptr<KitComposerModel> model;
};

TEST(KitComposerRules, CommandFilter)
{
    // The filter is the text after a leading slash, and whitespace anywhere ends the command,
    // including the no-break space and the line separator U+2028. A second slash is ordinary text,
    // so "//" filters by "/".
    const struct { const char *text; bool present; const char *filter; } rows[] = {
        {"/", true, ""},          {"/wea", true, "wea"},       {"/wea ", false, ""},
        {"/wea\n", false, ""},    {"/we\ta", false, ""},       {"hello /wea", false, ""},
        {"", false, ""},          {"wea", false, ""},          {"//", true, "/"},
        {"/n\u00A0o", false, ""}, {"/n\u2028o", false, ""},
    };
    for (const auto &r : rows) {
        const auto f = kitCommandFilter(QString::fromUtf8(r.text));
        EXPECT_EQ(f.has_value(), r.present) << r.text;
        if (f) {
            EXPECT_EQ(*f, QString::fromUtf8(r.filter)) << r.text;
        }
    }
    // 29 characters in all qualify; 30 never do.
    EXPECT_TRUE(kitCommandFilter(QLatin1Char('/') + QString(28, QLatin1Char('a'))).has_value());
    EXPECT_FALSE(kitCommandFilter(QLatin1Char('/') + QString(29, QLatin1Char('a'))).has_value());
    // User-perceived characters: 29 flags (58 UTF-16 units each pair) still qualify.
    QString flags = QStringLiteral("/");
    // Each flag is one perceived character made of four UTF-16 units. With the slash, 28 flags
    // make 29 characters but 113 units, so a limit based on QString::size() would reject this
    // draft.
    for (int i = 0; i < 28; ++i)
        flags += QStringLiteral("\U0001F1EB\U0001F1F7");
    EXPECT_TRUE(kitCommandFilter(flags).has_value());
    flags += QStringLiteral("\U0001F1EB\U0001F1F7");
    EXPECT_FALSE(kitCommandFilter(flags).has_value());
}

TEST(KitComposerRules, SlashCommandText)
{
    // With true the whole draft is replaced; with false the command is appended.
    EXPECT_EQ(slashCommandText("notes", "/no", true), QStringLiteral("/notes "));
    EXPECT_EQ(slashCommandText("notes", "", false), QStringLiteral("/notes "));
    EXPECT_EQ(slashCommandText("notes", "Hello", false), QStringLiteral("Hello /notes "));
    EXPECT_EQ(slashCommandText("notes", "Hello ", false), QStringLiteral("Hello /notes "));
    // A line break or a space already separates the words, so no space is added; a tab, in the
    // next case, does not count and gets one.
    EXPECT_EQ(slashCommandText("notes", "Hello\n", false), QStringLiteral("Hello\n/notes "));
    EXPECT_EQ(slashCommandText("notes", "Hello\t", false), QStringLiteral("Hello\t /notes "));
    // The flag alone decides: this draft is no command, yet all of it is replaced.
    EXPECT_EQ(slashCommandText("notes", "Hello world", true), QStringLiteral("/notes "));
}

TEST(KitComposerRules, JoinDictationAndVisibleLines)
{
    EXPECT_EQ(joinDictation("Remember", "buy milk"), QStringLiteral("Remember buy milk"));
    // An empty draft takes the words without a leading space.
    EXPECT_EQ(joinDictation("", "buy milk"), QStringLiteral("buy milk"));
    // The line count is held between 1 and 6, so an empty field keeps one line and nine lines show
    // as six.
    EXPECT_EQ(kitComposerVisibleLines(0), 1);
    EXPECT_EQ(kitComposerVisibleLines(1), 1);
    EXPECT_EQ(kitComposerVisibleLines(4), 4);
    EXPECT_EQ(kitComposerVisibleLines(6), 6);
    EXPECT_EQ(kitComposerVisibleLines(9), 6);
}

TEST_F(ComposerTest, CanSendNeedsTextAndNoProblemOrReason)
{
    QSignalSpy sent(model.get(), &KitComposerModel::sendRequested);
    model->setText(QStringLiteral("  \n \t"));
    EXPECT_FALSE(model->canSend());
    EXPECT_EQ(model->sendColor(), QStringLiteral("kitQuaternaryLabel"));
    // submit() applies the canSend() rule itself, so a caller that skips the check still sends
    // nothing.
    model->submit();
    EXPECT_EQ(sent.count(), 0);

    model->setText(QStringLiteral("Hi"));
    EXPECT_TRUE(model->canSend());
    EXPECT_EQ(model->sendColor(), QStringLiteral("kitLabel"));

    model->setProblem(QStringLiteral("Out of credits"));
    EXPECT_FALSE(model->canSend());
    EXPECT_TRUE(model->showsProblem());
    EXPECT_EQ(model->problemText(), QStringLiteral("Out of credits"));
    model->submit();
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(model->text(), QStringLiteral("Hi")); // the draft is not changed
    // An invalid QVariant means no problem and lifts the block.
    model->setProblem(QVariant());
    EXPECT_FALSE(model->showsProblem());

    // A reason blocks sending just as a problem does, but it appears only in the button's
    // accessibility label, joined to the send label.
    model->setUnavailable(QStringLiteral("Offline"));
    EXPECT_FALSE(model->canSend());
    EXPECT_FALSE(model->showsProblem()); // nothing new is drawn
    EXPECT_EQ(model->sendAccessibilityLabel(), QStringLiteral("Send. Offline"));
    model->setUnavailable(QVariant());
    EXPECT_EQ(model->sendAccessibilityLabel(), QStringLiteral("Send"));
    EXPECT_EQ(model->sendHelp(), QStringLiteral("Send (Return)"));

    model->submit();
    // Of the three submits in this test only the last one gets through.
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(model->text(), QStringLiteral("Hi")); // the owner clears it
}

TEST_F(ComposerTest, PopupFollowsTheTypedCommandOrTheButton)
{
    model->setText(QStringLiteral("/"));
    EXPECT_TRUE(model->popupShown());
    // A lone slash gives an empty filter, which still opens the popup; having no filter at all is
    // the separate state checked below with isValid().
    EXPECT_EQ(model->popupFilter(), QString());
    model->setText(QStringLiteral("/wea"));
    EXPECT_EQ(model->popupFilter(), QStringLiteral("wea"));
    model->setText(QStringLiteral("/wea "));
    EXPECT_FALSE(model->popupShown());
    EXPECT_FALSE(model->commandFilterValue().isValid());

    model->setText(QStringLiteral("hello"));
    // "hello" is no command, so only the button keeps the popup open from here, whatever is typed.
    model->toggleCommands();
    EXPECT_TRUE(model->popupShown());
    EXPECT_EQ(model->slashColor(), QStringLiteral("kitAccent"));
    model->setText(QStringLiteral("hello there")); // typing does not close it
    EXPECT_TRUE(model->popupShown());
    model->toggleCommands();
    EXPECT_FALSE(model->popupShown());
    EXPECT_EQ(model->slashColor(), QStringLiteral("kitSecondaryLabel"));
}

TEST_F(ComposerTest, ChoosingASkill)
{
    // In the last row the draft is a typed command and the button is on as well. The command wins:
    // "/no" is replaced and does not become "/no /notes ".
    const struct { const char *draft; bool button; const char *after; } rows[] = {
        {"/no", false, "/notes "},       {"", true, "/notes "},          {"Hello", true, "Hello /notes "},
        {"Hello ", true, "Hello /notes "}, {"Hello\n", true, "Hello\n/notes "}, {"/no", true, "/notes "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.draft);
        // The model is shared by the rows, so focus is dropped to make the later focus check mean
        // something.
        model->setFocus(false);
        // Toggling without this check would open a closed popup and carry it into the next row.
        if (model->showingCommands())
            model->toggleCommands();
        model->setText(QString::fromUtf8(r.draft));
        if (r.button)
            model->toggleCommands();
        ASSERT_TRUE(model->popupShown());
        model->insertCommand(QStringLiteral("notes"));
        EXPECT_EQ(model->text(), QString::fromUtf8(r.after));
        EXPECT_FALSE(model->showingCommands());
        EXPECT_FALSE(model->popupShown()); // the text ends in a space
        EXPECT_TRUE(model->focus());
    }
}

TEST_F(ComposerTest, SendingClosesAButtonPopup)
{
    model->setText(QStringLiteral("Plan"));
    // "Plan" is no command, so the popup is open through the button alone and submit() has to
    // clear that flag.
    model->toggleCommands();
    model->submit();
    EXPECT_FALSE(model->showingCommands());
    EXPECT_FALSE(model->popupShown());
    // Return while a typed command shows sends the draft as typed.
    QSignalSpy sent(model.get(), &KitComposerModel::sendRequested);
    model->setText(QStringLiteral("/notes"));
    // An open popup does not claim Return, so "/notes" goes out as plain text.
    EXPECT_EQ(model->keyAction(Qt::Key_Return, Qt::NoModifier), KitComposerModel::Submit);
    model->submit();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(model->text(), QStringLiteral("/notes"));
}

TEST_F(ComposerTest, KeyActions)
{
    EXPECT_EQ(model->keyAction(Qt::Key_Return, Qt::NoModifier), KitComposerModel::Submit);
    // The keypad's Enter arrives with KeypadModifier set, which must not stop it from sending.
    EXPECT_EQ(model->keyAction(Qt::Key_Enter, Qt::KeypadModifier), KitComposerModel::Submit);
    EXPECT_EQ(model->keyAction(Qt::Key_Return, Qt::ShiftModifier), KitComposerModel::InsertLineBreak);
    // Shift decides even when Control is held too; Control alone, in the next case, still sends.
    EXPECT_EQ(model->keyAction(Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier), KitComposerModel::InsertLineBreak);
    EXPECT_EQ(model->keyAction(Qt::Key_Return, Qt::ControlModifier), KitComposerModel::Submit);
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Up), int(Qt::Key_Down), int(Qt::Key_Tab), int(Qt::Key_A)})
        EXPECT_EQ(model->keyAction(key, Qt::NoModifier), KitComposerModel::NotHandled) << key;
}

TEST_F(ComposerTest, PasteAppendsAndClearEmpties)
{
    model->setText(QStringLiteral("Hello"));
    // Text is added at the end with no separator, unlike dictated words, which are joined with a
    // space.
    model->paste(QStringLiteral("world"));
    EXPECT_EQ(model->text(), QStringLiteral("Helloworld"));
    model->paste(QString());
    EXPECT_EQ(model->text(), QStringLiteral("Helloworld"));
    QGuiApplication::clipboard()->setText(QStringLiteral(" again"));
    model->pasteFromClipboard();
    EXPECT_EQ(model->text(), QStringLiteral("Helloworld again"));
    EXPECT_TRUE(model->clearEnabled());
    model->clear();
    EXPECT_EQ(model->text(), QString());
    EXPECT_FALSE(model->clearEnabled());
}

TEST_F(ComposerTest, DictationButtonFollowsTheStoredConsentLive)
{
    // Nothing is stored yet, and a missing value reads as "unknown".
    EXPECT_EQ(model->aiDataConsent(), QStringLiteral("unknown"));
    EXPECT_FALSE(model->showsDictation());
    QSignalSpy spy(model.get(), &KitComposerModel::stateChanged);
    // "Allowed" is here because the comparison is exact: only the lower-case word shows the
    // button.
    for (const char *value : {"declined", "Allowed", "unknown"}) {
        defaults.set(QString::fromLatin1(kAIDataConsentKey), QString::fromLatin1(value));
        EXPECT_FALSE(model->showsDictation()) << value;
    }
    defaults.set(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("allowed"));
    EXPECT_TRUE(model->showsDictation());
    // One signal for each of the four writes is the least expected; extra ones are harmless.
    EXPECT_GE(spy.count(), 4);
    defaults.remove(QString::fromLatin1(kAIDataConsentKey));
    EXPECT_FALSE(model->showsDictation());
}

TEST_F(ComposerTest, DictationWritesIntoTheDraft)
{
    EXPECT_EQ(model->dictationSymbol(), QStringLiteral("mic"));
    EXPECT_EQ(model->dictationLabel(), QStringLiteral("Voice input"));
    EXPECT_EQ(model->dictationColor(), QStringLiteral("kitSecondaryLabel"));
    // The draft at the moment recording starts is the base that each later transcript is joined
    // to.
    model->setText(QStringLiteral("Remember"));
    model->toggleDictation();
    EXPECT_EQ(model->dictationState(), QStringLiteral("recording"));
    EXPECT_EQ(model->dictationSymbol(), QStringLiteral("stop.fill"));
    EXPECT_EQ(model->dictationLabel(), QStringLiteral("Stop dictation"));
    EXPECT_EQ(model->dictationColor(), QStringLiteral("kitRed"));
    dictation->running(QStringLiteral("buy"));
    EXPECT_EQ(model->text(), QStringLiteral("Remember buy"));
    model->setText(QStringLiteral("Remember buy typed"));
    // The running text is cumulative and joined to the base again each time, so "Remember" plus
    // "buy milk" replaces the whole field and "typed" is lost.
    dictation->running(QStringLiteral("buy milk")); // typed text is overwritten
    EXPECT_EQ(model->text(), QStringLiteral("Remember buy milk"));

    model->toggleDictation(); // stop
    EXPECT_EQ(dictation->stops, 1);
    EXPECT_EQ(model->dictationState(), QStringLiteral("transcribing"));
    EXPECT_FALSE(model->dictationIsButton());
    model->toggleDictation(); // nothing while transcribing
    EXPECT_EQ(dictation->stops, 1);
    EXPECT_EQ(dictation->starts, 1);
    // The test plays the engine here: the model stays in transcribing until the engine reports
    // idle.
    dictation->set(KitDictationEngine::State::idle);
    // The final words replace the running ones: they are joined to "Remember", not to "Remember
    // buy milk".
    dictation->final(QStringLiteral("buy oat milk"));
    EXPECT_EQ(model->text(), QStringLiteral("Remember buy oat milk"));
    EXPECT_TRUE(model->dictationIsButton());
}

TEST_F(ComposerTest, DictatingIntoAnEmptyDraft)
{
    model->toggleDictation();
    dictation->running(QStringLiteral("buy milk"));
    EXPECT_EQ(model->text(), QStringLiteral("buy milk"));
}

TEST_F(ComposerTest, LeavingTheScreenDiscardsTheRecording)
{
    model->setText(QStringLiteral("Draft"));
    model->toggleDictation();
    // Copied before leave(), since the engine's own handler may be gone afterwards. Calling the
    // copy stands for a result that arrives late, which the model must ignore.
    auto running = dictation->running; // an engine that still calls a kept handler
    model->leave();
    EXPECT_EQ(dictation->cancels, 1);
    running(QStringLiteral("late words"));
    EXPECT_EQ(model->text(), QStringLiteral("Draft"));
}

TEST_F(ComposerTest, DestroyingTheFieldCancelsItsEngine)
{
    model->toggleDictation();
    ManualDictation *engine = dictation;
    int cancelsSeen = 0;
    // The engine dies with the model, so its counter cannot be read after reset(). It is copied
    // out during the state change that cancelling raises.
    QObject::connect(engine, &KitDictationEngine::stateChanged, [&] { cancelsSeen = engine->cancels; });
    model.reset();
    EXPECT_EQ(cancelsSeen, 1);
}

TEST(KitComposerDefaults, TheDefaultEngineStaysIdle)
{
    MemoryUserDefaults defaults;
    KitComposerModel model(nullptr, &defaults);
    // With no engine given and no factory set, the default engine ignores the request to start.
    model.toggleDictation();
    EXPECT_EQ(model.dictationState(), QStringLiteral("idle"));
    // The factory is shared by the whole process and is asked when a model is built without an
    // engine.
    KitDictationEngine::setFactory([] {
        auto e = std::make_unique<ManualDictation>();
        // The default engine reports idle, so transcribing proves that the factory's engine is the
        // one in use.
        e->current = KitDictationEngine::State::transcribing;
        return e;
    });
    KitComposerModel withFactory(nullptr, &defaults);
    EXPECT_EQ(withFactory.dictationState(), QStringLiteral("transcribing"));
    // Without this reset, later models built without an engine would get the manual one.
    KitDictationEngine::setFactory(nullptr);
}

} // namespace

}  // namespace KitComposerTests
