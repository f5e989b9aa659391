/*
 * Checks the strip shown during a voice conversation, from the stored language pair up to the
 * session. The first test writes codes into an in-memory store and reads them back through the
 * validation; the second changes a fake engine's fields and looks at the word, colour and detail
 * the model derives from them. The last joins both: switching interpreting on passes the pair to
 * the session and saves its codes, switching it off clears the session but keeps the codes, and a
 * new model takes its on state from the session. Engine, session and store are passed as plain
 * pointers, so each test creates them before the model and lets them outlive it.
 */
#include "oru/Interface/ChatWindow/Composer/VoiceStripModel.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"

#include <gtest/gtest.h>

namespace VoiceStripModelTests {

namespace {

// An engine that reads as the test sets it.
class SetEngine final : public ChatVoiceEngine
{
public:
    QString shownState = QStringLiteral("idle");
    QString shownTranscript;
    QString shownError;
    int taps = 0;
    // Reads the field on each call, so a test can change what the engine says without building a
    // new one or sending a signal.
    QString state() const override { return shownState; }
    QString transcript() const override { return shownTranscript; }
    QString errorMessage() const override { return shownError; }
    void tap() override { ++taps; }
};

using StoredPair = std::pair<std::optional<QString>, std::optional<QString>>;

// Writes the codes straight into a fresh store rather than through saveCodes(), which refuses bad
// pairs and would leave nothing to read back. A nullopt half is not written at all and so stands
// for a missing key.
std::pair<QString, QString> readBack(const StoredPair &pair)
{
    MemoryUserDefaults defaults;
    if (pair.first)
        defaults.set(QString::fromLatin1(VoiceStripLanguages::kFirstKey), *pair.first);
    if (pair.second)
        defaults.set(QString::fromLatin1(VoiceStripLanguages::kSecondKey), *pair.second);
    return VoiceStripLanguages::storedCodes(defaults);
}

TEST(VoiceStripLanguages, AnyBadStoredValueGivesTheDefaultPair)
{
    using P = std::pair<QString, QString>;
    const P standard{QStringLiteral("en"), QStringLiteral("es")};
    // The pair is judged as a whole: one bad half drops the good one too, so "de" with nothing
    // beside it gives en/es and not de/es. Two equal codes count as bad, as does "EN", because
    // codes are matched by case.
    const std::pair<StoredPair, P> cases[] = {
        {{std::nullopt, std::nullopt}, standard},
        {{QStringLiteral("fr"), QStringLiteral("fr")}, standard},
        {{QStringLiteral("fr"), QStringLiteral("xx")}, standard},
        {{QStringLiteral("EN"), QStringLiteral("es")}, standard},
        {{QStringLiteral("de"), std::nullopt}, standard},
        {{std::nullopt, QStringLiteral("ja")}, standard},
        {{QStringLiteral("de"), QStringLiteral("ja")}, {QStringLiteral("de"), QStringLiteral("ja")}},
    };
    for (const auto &[stored, expected] : cases) {
        SCOPED_TRACE(stored.first.value_or("-").toStdString() + "/" + stored.second.value_or("-").toStdString());
        EXPECT_EQ(readBack(stored), expected);
    }

    MemoryUserDefaults defaults;
    for (const P &bad : {P{"fr", "fr"}, P{"fr", "xx"}, P{"EN", "es"}}) {
        VoiceStripLanguages::saveCodes(bad.first, bad.second, defaults);
        EXPECT_TRUE(defaults.keys().isEmpty()) << "an invalid pair is never written";
    }
    // The order is kept: "ja" comes back first although it sorts after "es".
    VoiceStripLanguages::saveCodes(QStringLiteral("ja"), QStringLiteral("es"), defaults);
    EXPECT_EQ(VoiceStripLanguages::storedCodes(defaults), (P{"ja", "es"}));
    EXPECT_EQ(VoiceStripLanguages::all().size(), 13);
    EXPECT_EQ(VoiceStripLanguages::languageName(QStringLiteral("zh")), QStringLiteral("Mandarin Chinese"));
    // An unknown code is returned unchanged in place of a name.
    EXPECT_EQ(VoiceStripLanguages::languageName(QStringLiteral("xx")), QStringLiteral("xx"));
}

TEST(VoiceStripModel, StateWordColourAndDetailFollowTheEngine)
{
    SetEngine engine;
    MemoryUserDefaults defaults;
    // The session may be null; the state word, colour and detail come from the engine.
    VoiceStripModel bar(&engine, nullptr, &defaults);
    struct Case
    {
        QString state, transcript, error;
        QString word, colour, kind, detail;
    };
    const QString heard = QStringLiteral("Will it rain?");
    // An error outranks the transcript in the detail but leaves word and colour to the state, as
    // the last row shows. While thinking, the transcript is put in curly quotes, and an empty one
    // gives an empty detail; while speaking, an empty one falls back to the hint.
    const QList<Case> cases{
        {"idle", "", "", "TAP TO TALK", "inkFaint", "hint", QStringLiteral("just talk \u00b7 tap here to interrupt")},
        {"listening", heard, "", "LISTENING", "accent", "transcript", heard},
        {"thinking", heard, "", "THINKING", "inkMuted", "thinking", QStringLiteral("\u201cWill it rain?\u201d")},
        {"thinking", "", "", "THINKING", "inkMuted", "thinking", ""},
        {"speaking", heard, "", "SPEAKING", "alert", "transcript", heard},
        {"speaking", "", "", "SPEAKING", "alert", "hint", QStringLiteral("just talk \u00b7 tap here to interrupt")},
        {"thinking", heard, "No microphone.", "THINKING", "inkMuted", "error", "No microphone."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.state + " " + c.transcript + " " + c.error).toStdString());
        engine.shownState = c.state;
        engine.shownTranscript = c.transcript;
        engine.shownError = c.error;
        EXPECT_EQ(bar.stateWord(), c.word);
        EXPECT_EQ(bar.stateColor(), c.colour);
        EXPECT_EQ(bar.detailKind(), c.kind);
        EXPECT_EQ(bar.detailText(), c.detail);
    }
    // The engine still holds the last row, so the label says THINKING, and the error text does not
    // enter it.
    EXPECT_EQ(bar.accessibleLabel(), QStringLiteral("Voice: THINKING. Double tap to talk or interrupt"));
    bar.tap();
    EXPECT_EQ(engine.taps, 1);
}

class VoiceStripSession : public ChatViewTest::Fixture
{
};

TEST_F(VoiceStripSession, InterpreterModeHandsThePairToTheSession)
{
    ChatSession &session = makeSession();
    SetEngine engine;
    MemoryUserDefaults defaults;
    auto bar = std::make_unique<VoiceStripModel>(&engine, &session, &defaults);
    EXPECT_FALSE(bar->interpreterOn());
    // The menu label is empty while interpreting is off, although the pair is already known and
    // the title below shows it.
    EXPECT_EQ(bar->menuLabel(), QString());
    EXPECT_EQ(bar->pairTitle(), QStringLiteral("English \u21c4 Spanish"));
    // 13 languages less the one held by the other side leaves 12, so the menus cannot produce a
    // pair of equal codes.
    EXPECT_EQ(bar->firstChoices().size(), 12);
    EXPECT_EQ(bar->secondChoices().size(), 12);
    for (const QVariant &choice : bar->firstChoices())
        EXPECT_NE(choice.toMap().value("code").toString(), QStringLiteral("es")) << "never the second's language";

    bar->setInterpreter(true);
    const InterpreterLanguages standard{{QStringLiteral("English"), QStringLiteral("en")},
                                        {QStringLiteral("Spanish"), QStringLiteral("es")}};
    EXPECT_EQ(session.interpreter(), standard);
    EXPECT_EQ(bar->menuLabel(), QStringLiteral("EN \u21c4 ES"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-interpreter-a")), QStringLiteral("en"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-interpreter-b")), QStringLiteral("es"));
    // The engine is idle with no transcript, which would give the usual hint; with interpreting
    // on, this one takes its place.
    EXPECT_EQ(bar->detailText(), QStringLiteral("speak either language. O.ru interprets when you pause"));

    bar->setInterpreter(false);
    bar->chooseFirst(QStringLiteral("ja"));
    EXPECT_TRUE(bar->interpreterOn()) << "choosing a language turns interpreting on";
    // Only the first language was chosen; the second stays Spanish from the pair before.
    EXPECT_EQ(session.interpreter(), (InterpreterLanguages{{QStringLiteral("Japanese"), QStringLiteral("ja")},
                                                          {QStringLiteral("Spanish"), QStringLiteral("es")}}));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-interpreter-a")), QStringLiteral("ja"));

    bar->setInterpreter(false);
    EXPECT_EQ(session.interpreter(), std::nullopt);
    bar->setInterpreter(false);
    EXPECT_EQ(session.interpreter(), std::nullopt) << "off twice changes nothing";
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-interpreter-a")), QStringLiteral("ja")) << "the codes stay";

    // A new bar for a session that holds a pair starts on; a start request
    // then saves nothing more and is still told once.
    bar->setInterpreter(true);
    // With the key removed, any later save would show up as its return. The session still holds
    // the pair, and that is what the new bar goes by.
    defaults.remove(QStringLiteral("oru-interpreter-a"));
    auto again = std::make_unique<VoiceStripModel>(&engine, &session, &defaults);
    EXPECT_TRUE(again->interpreterOn());
    int started = 0;
    QObject::connect(again.get(), &VoiceStripModel::interpreterStarted, [&started] { ++started; });
    again->startInterpreter();
    // The signal is sent although interpreting was already on, so a listener hears of the request
    // even when nothing changes.
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-interpreter-a"))) << "nothing saved when already on";
}

} // namespace

} // namespace VoiceStripModelTests
