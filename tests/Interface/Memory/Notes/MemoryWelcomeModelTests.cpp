// The Memory welcome: due once the AI-data consent is answered either way,
// shown at once when the answer comes while the window is open, never again
// once dismissed however it went; turning Memory off in it retires the
// suggestions once.
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryWelcomeModel.h"
#include "oru/Memory/MemorySwitch.h"

namespace MemoryWelcomeModelTests {

namespace {

using NotesTesting::NotesFixture;

// Has to equal the key that the welcome reads. With a different key, the "allowed" and "declined"
// cases below would never show it.
const QString kConsent = QStringLiteral("oru-ai-data-consent-v3");

class MemoryWelcome : public NotesFixture
{
protected:
    // Every call builds a new model over the same settings, so a second call in one test stands
    // for the next launch: only what was written to the settings carries over.
    std::unique_ptr<MemoryWelcomeModel> make()
    {
        MemorySwitch::Effects effects;
        effects.switchDefaults = &settings;
        effects.generationDefaults = &settings;
        effects.store = &store;
        effects.bumpSuggestionRevision = [this] { ++suggestionBumps; };
        // The effects are captured by value because the local ends with this function while the
        // model keeps the callback. The pointers inside lead to fixture members, which outlive a
        // model held by a test.
        return std::make_unique<MemoryWelcomeModel>(store, lock, settings, moves,
                                                    [effects](bool on) { MemorySwitch::set(on, effects); });
    }
    qint64 generation() const { return SuggestionDismissals::generation(settings); }

    MemoryFolderMoves moves;
    int suggestionBumps = 0;
};

} // namespace

TEST_F(MemoryWelcome, ShowsOnceTheConsentIsAnsweredEitherWay)
{
    struct Case
    {
        std::optional<QString> consent;
        bool shows;
    };
    // Only the two exact words count as an answer. "Allowed" with a capital is treated like an
    // absent or unknown one.
    const QList<Case> cases{{std::nullopt, false},
                            {QStringLiteral("unknown"), false},
                            {QStringLiteral("Allowed"), false},
                            {QStringLiteral("allowed"), true},
                            {QStringLiteral("declined"), true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.consent.value_or(QStringLiteral("(absent)")).toStdString());
        // Clears the mark of an earlier showing, so that one case cannot decide the next.
        settings.remove(QString::fromLatin1(MemoryWelcomeModel::kSeenKey));
        if (c.consent)
            settings.set(kConsent, DefaultsValue(*c.consent));
        else
            settings.remove(kConsent);
        auto welcome = make();
        EXPECT_FALSE(welcome->showing()) << "nothing before the window's content shows";
        welcome->appear();
        EXPECT_EQ(welcome->showing(), c.shows);
    }
}

TEST_F(MemoryWelcome, AnAnswerWhileOpenShowsItAndAnyDismissalIsForGood)
{
    auto welcome = make();
    welcome->appear();
    EXPECT_FALSE(welcome->showing());
    // The setting alone brings the welcome up: appear() is not called again and nothing is
    // awaited, so the model must react to the change while it is being written.
    settings.set(kConsent, DefaultsValue(QStringLiteral("declined")));
    EXPECT_TRUE(welcome->showing());
    welcome->dismiss();
    EXPECT_FALSE(welcome->showing());
    EXPECT_EQ(settings.boolValue(QString::fromLatin1(MemoryWelcomeModel::kSeenKey)), true);

    // A new model knows of the dismissal only through the seen key. The consent is still answered,
    // so that key is what keeps the welcome hidden.
    auto nextLaunch = make();
    nextLaunch->appear();
    EXPECT_FALSE(nextLaunch->showing()) << "seen once: never again";
}

TEST_F(MemoryWelcome, TurningMemoryOffRetiresSuggestionsOnceAndTheChoiceFollows)
{
    auto welcome = make();
    // Read before the switch is touched, so the check below compares a difference. Off adds one
    // and on adds nothing, giving before + 1 after both, and one bump.
    const qint64 before = generation();
    EXPECT_TRUE(welcome->enabled());
    EXPECT_TRUE(welcome->choice()->enabled());
    welcome->setEnabled(false);
    EXPECT_FALSE(welcome->choice()->memoryOn());
    EXPECT_FALSE(welcome->choice()->enabled()) << "no place can be chosen with Memory off";
    welcome->setEnabled(true);
    EXPECT_EQ(generation(), before + 1) << "only the change to off raises it";
    EXPECT_EQ(suggestionBumps, 1);
    EXPECT_TRUE(welcome->choice()->memoryOn());
    EXPECT_EQ(welcome->sentences().size(), 3);
}

} // namespace MemoryWelcomeModelTests
