// The speak tool and the app's voice: the length limit measured before
// cleaning, the cleaning itself, the result texts, the language asked for,
// and the voice's order of checks (its own speech, other use of the voice,
// a muted output), including two requests that meet while the output is read.
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Speech/TaskDeviceVoice.h"
#include "oru/Errands/Tools/Speech/TaskSpeak.h"

#include "tests/support/EventLoopHelpers.h"

#include <pulse/volume.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace SpeakTests {

using OruTest::run;

namespace {

const QString kNothing =
    QStringLiteral(R"({"spoken": false, "reason": "nothing to speak once links and citations are removed"})");

// Stands in for the voice: it notes what it was asked to say and gives back the result the test
// has set. An empty list shows that the tool never called it.
class FakeSpeaker final : public TaskSpeaking
{
public:
    QCoro::Task<TaskSpeakResult> speak(QString text, QString language) override
    {
        said.append({text, language});
        co_return answer;
    }
    TaskSpeakResult answer = TaskSpeakResult::spoken;
    QList<std::pair<QString, QString>> said;
};

// Sets the values directly, so the text needs no JSON escaping. The tool_title beside it is an
// extra argument that must not end up in what is spoken.
TaskArguments textArgument(const QString &text)
{
    TaskArguments arguments;
    arguments.values = Json::Value::object({{"tool_title", "Say it"}, {"text", text.toStdString()}});
    return arguments;
}

// Builds the speak tool over a FakeSpeaker that the test shares, with the language fixed to de-DE.
// A call goes through run only; the length limit sits in validate, which the first test calls by
// itself.
class SpeakTool : public ::testing::Test
{
protected:
    TaskTool tool()
    {
        return makeSpeakTools(TaskSpeakTools{.speaker = speaker, .language = [] { return QStringLiteral("de-DE"); }})
            .value(QStringLiteral("speak"));
    }
    TaskToolOutcome call(const TaskArguments &arguments) { return run(tool().run(arguments)); }

    std::shared_ptr<FakeSpeaker> speaker = std::make_shared<FakeSpeaker>();
};

TEST_F(SpeakTool, TheLimitIsTwoThousandUtf16UnitsOfTheRawText)
{
    const TaskTool speak = tool();
    ASSERT_TRUE(speak.validate);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x99\x82"); // two UTF-16 units
    // Both sides of the limit are tried, in letters and in emoji: 1,000 emoji are 2,000 units and
    // pass, and one letter more makes 2,001.
    const struct
    {
        QString text;
        bool refused;
    } cases[] = {{QString(2000, u'a'), false},
                 {QString(2001, u'a'), true},
                 {emoji.repeated(1000), false},
                 {emoji.repeated(1000) + u'a', true},
                 // Cleaning would leave nothing, yet the raw length counts.
                 {QString(2001, u'#'), true}};
    // validate speaks up only by throwing, so a row that should be refused but is not fails at the
    // EXPECT_FALSE just after the call.
    for (const auto &c : cases) {
        try {
            speak.validate(textArgument(c.text));
            EXPECT_FALSE(c.refused) << c.text.size();
        } catch (const TaskToolRefusal &refusal) {
            EXPECT_TRUE(c.refused) << c.text.size();
            EXPECT_EQ(refusal.content(),
                      QStringLiteral(R"({"refused": true, "reason": "text is longer than 2,000 characters"})"));
        }
    }
    // A missing text, or one of another kind, passes (and has nothing to say).
    EXPECT_NO_THROW(speak.validate(TaskArguments::parse(QStringLiteral(R"({"text": 12})"))));
    EXPECT_NO_THROW(speak.validate(TaskArguments::parse(QStringLiteral("{}"))));
}

TEST_F(SpeakTool, NothingLeftAfterCleaningNeverReachesTheVoice)
{
    // The rows are a missing text, a text of the wrong kind, and texts made up wholly of what
    // cleaning drops: a code block, bare marks, a table, and a link with a citation.
    const TaskArguments cases[] = {TaskArguments::parse(QStringLiteral("{}")),
                                   TaskArguments::parse(QStringLiteral(R"({"text": 5})")),
                                   textArgument(QStringLiteral("```\nprint(1)\n```")),
                                   textArgument(QStringLiteral("# ** *")),
                                   textArgument(QStringLiteral("| a | b |\n|---|---|")),
                                   textArgument(QStringLiteral("https://example.com/x [2]"))};
    for (const TaskArguments &arguments : cases) {
        const TaskToolOutcome outcome = call(arguments);
        EXPECT_EQ(outcome.content, kNothing) << arguments.values.dump();
        // Having nothing to say is a normal result and not a failed step.
        EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    }
    EXPECT_TRUE(speaker->said.isEmpty());
}

TEST_F(SpeakTool, SaysTheCleanedTextInTheGivenLanguageAndReportsWhatHappened)
{
    const struct
    {
        TaskSpeakResult answer;
        const char *content;
    } cases[] = {{TaskSpeakResult::spoken, R"({"spoken": true})"},
                 {TaskSpeakResult::busy, R"({"spoken": false, "reason": "Oru is already speaking"})"},
                 {TaskSpeakResult::muted, R"({"spoken": false, "reason": "the device is muted"})"},
                 {TaskSpeakResult::voiceOff, R"({"spoken": false, "reason": "Oru's voice is off"})"}};
    for (const auto &c : cases) {
        // The speaker is shared by all rows, so its list is emptied to let the size check below
        // count this row's call alone.
        speaker->said.clear();
        speaker->answer = c.answer;
        // Cleaning drops the bold marks, keeps the link's words without its address, and takes the
        // citation away together with the space before it, so the full stop follows "report"
        // directly.
        const TaskToolOutcome outcome =
            call(textArgument(QStringLiteral("**Done!** See [the report](https://example.com/r) [1].")));
        EXPECT_EQ(outcome.content, QString::fromUtf8(c.content));
        // The step counts as done even when nothing was heard; the reason is in the content, for
        // the model to pass on.
        EXPECT_EQ(outcome.status, TaskStepOutcome::done);
        EXPECT_FALSE(outcome.sent);
        EXPECT_EQ(outcome.costMicro, 0);
        ASSERT_EQ(speaker->said.size(), 1);
        EXPECT_EQ(speaker->said.first(), std::make_pair(QStringLiteral("Done! See the report."), QStringLiteral("de-DE")));
    }
}

TEST(SpeakCleaning, KeepsTheWordsForTheEar)
{
    // A few results are easy to misjudge. An underscore goes as a mark even inside a word, so
    // snake_case becomes "snakecase". Code blocks and tables vanish with their lines, while a
    // quote keeps its words. Once links are removed the gap before the full stop closes, which
    // gives "Visit or."
    const struct
    {
        const char *text;
        const char *plain;
    } cases[] = {
        {"## Weather\n\n> It will *rain* at 5.\n", "Weather\nIt will rain at 5."},
        {"Read [this page](https://a.example/x) and ![a chart](c.png).", "Read this page and a chart."},
        {"Sources [1, 2] say so [3].", "Sources say so."},
        {"Before\n```js\nlet a = 1;\n```\nAfter", "Before\nAfter"},
        {"Intro\n| a | b |\n| - | - |\nOutro", "Intro\nOutro"},
        {"Many    spaces\t\there\n\n\n  and   lines  ", "Many spaces here\nand lines"},
        {"Visit https://example.com or <https://b.example>.", "Visit or."},
        {"snake_case and `code` ~strike~", "snakecase and code strike"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(plainSpeakableText(QString::fromUtf8(c.text)), QString::fromUtf8(c.plain)) << c.text;
}

TEST(SpeakLanguage, TheFirstPreferredLanguageElseTheLocale)
{
    // The first preferred language wins, although the locale names another one.
    EXPECT_EQ(defaultSpeakLanguage({QStringLiteral("de-DE"), QStringLiteral("en-US")}, QLocale(QStringLiteral("fr_FR"))),
              QStringLiteral("de-DE"));
    // The locale's underscore becomes a hyphen, the form that language tags use.
    EXPECT_EQ(defaultSpeakLanguage({}, QLocale(QStringLiteral("fr_CA"))), QStringLiteral("fr-CA"));
    // Without arguments the result depends on the machine, so all that can be checked is that
    // there is one.
    EXPECT_FALSE(defaultSpeakLanguage().isEmpty());
}

TEST(SpeakFamily, TheDeviceTableBuildsItOnlyWithAVoice)
{
    TaskDeviceSources sources;
    EXPECT_TRUE(speakFamily(sources).isEmpty());
    sources.speaker = std::make_shared<FakeSpeaker>();
    const TaskToolFamily family = speakFamily(sources);
    ASSERT_EQ(family.keys(), QStringList{QStringLiteral("speak")});
    // The optional hooks stay unset, apart from validate, which carries the length limit.
    EXPECT_FALSE(family.value(QStringLiteral("speak")).unavailable);
    EXPECT_FALSE(family.value(QStringLiteral("speak")).preview);
    EXPECT_FALSE(family.value(QStringLiteral("speak")).stream);
    EXPECT_FALSE(family.value(QStringLiteral("speak")).runAllowed);
    EXPECT_TRUE(family.value(QStringLiteral("speak")).validate);
}

// ---------------------------------------------------------------- the voice

struct EngineLog
{
    // Kept apart from the engine, which the voice owns, so a test can read it without holding the
    // engine.
    int made = 0;
    // Set by say and not cleared by the fake, so once a text is spoken the engine counts as
    // speaking until the test ends or resets it.
    bool speaking = false;
    QList<std::pair<QString, QString>> said;
};

class FakeEngine final : public TaskVoiceEngine
{
public:
    // Counts itself when made, so a test can tell whether the voice keeps one engine or makes a
    // new one for each request.
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : m_log(std::move(log)) { ++m_log->made; }
    bool speaking() const override { return m_log->speaking; }
    void say(const QString &text, const QString &language) override
    {
        m_log->said.append({text, language});
        m_log->speaking = true;
    }

private:
    std::shared_ptr<EngineLog> m_log;
};

class DeviceVoice : public ::testing::Test
{
protected:
    // Hands the voice its three links to the outside: whether the voice is in use elsewhere, a
    // read of the mute state that may take time, and a maker of engines. The first two capture
    // this fixture, so the voice must not outlive it.
    std::shared_ptr<TaskDeviceVoice> voice()
    {
        std::shared_ptr<EngineLog> log = engine;
        return std::make_shared<TaskDeviceVoice>(
            [this] { return inUse; },
            [this]() -> QCoro::Task<bool> {
                ++muteReads;
                // With a box set, the read waits until the test fulfils it, which lets a test hold
                // a request at this point. The box is copied first because the test puts another
                // in pendingMute while this read still waits; the copy is fulfilled together with
                // the original.
                if (pendingMute) {
                    OnceBox<bool> box = *pendingMute;
                    co_return co_await box;
                }
                co_return muted;
            },
            [log] { return std::make_unique<FakeEngine>(log); });
    }

    std::shared_ptr<EngineLog> engine = std::make_shared<EngineLog>();
    bool inUse = false;
    bool muted = false;
    int muteReads = 0;
    std::optional<OnceBox<bool>> pendingMute;
};

TEST_F(DeviceVoice, ChecksItsOwnSpeechThenOtherUseThenTheMute)
{
    const std::shared_ptr<TaskDeviceVoice> device = voice();
    inUse = true;
    EXPECT_EQ(run(device->speak(QStringLiteral("Hello"), QStringLiteral("en-GB"))), TaskSpeakResult::busy);
    // A voice in use elsewhere ends the request before the output is read at all.
    EXPECT_EQ(muteReads, 0);
    inUse = false;
    muted = true;
    EXPECT_EQ(run(device->speak(QStringLiteral("Hello"), QStringLiteral("en-GB"))), TaskSpeakResult::muted);
    // Neither the busy request nor the muted one reached the engine.
    EXPECT_TRUE(engine->said.isEmpty());
    muted = false;
    EXPECT_EQ(run(device->speak(QStringLiteral("Hello"), QStringLiteral("en-GB"))), TaskSpeakResult::spoken);
    ASSERT_EQ(engine->said.size(), 1);
    EXPECT_EQ(engine->said.first(), std::make_pair(QStringLiteral("Hello"), QStringLiteral("en-GB")));
    // Its own speech still going: busy, without reading the output again.
    const int readsBefore = muteReads;
    EXPECT_EQ(run(device->speak(QStringLiteral("Again"), QStringLiteral("en-GB"))), TaskSpeakResult::busy);
    EXPECT_EQ(muteReads, readsBefore);
    EXPECT_EQ(engine->said.size(), 1);
    // Four requests were made, two of them after the engine was needed, and one engine served
    // them.
    EXPECT_EQ(engine->made, 1);
}

TEST_F(DeviceVoice, TwoRequestsThatMeetWhileTheOutputIsReadSpeakOnce)
{
    const std::shared_ptr<TaskDeviceVoice> device = voice();
    OnceBox<bool> first;
    // Must be set before the request starts, as the mute read picks up whichever box is there at
    // that moment.
    pendingMute = first;
    auto one = OruTest::start(device->speak(QStringLiteral("One"), QStringLiteral("en")));
    OnceBox<bool> second;
    pendingMute = second;
    // The first request is still waiting and has said nothing, so this one passes the early checks
    // too and goes on to wait for its own box.
    auto two = OruTest::start(device->speak(QStringLiteral("Two"), QStringLiteral("en")));
    first.fulfil(false);
    second.fulfil(false);
    ASSERT_TRUE(OruTest::spinUntil([&] { return one->done && two->done; }));
    EXPECT_EQ(*one->value, TaskSpeakResult::spoken);
    // The second request found the voice free when it began. It can be busy now only because the
    // voice checks again after the mute read; without that second check both texts would be
    // spoken.
    EXPECT_EQ(*two->value, TaskSpeakResult::busy);
    ASSERT_EQ(engine->said.size(), 1);
    EXPECT_EQ(engine->said.first().first, QStringLiteral("One"));
}

TEST(DeviceVoiceOutput, MutedOrSilentIsMutedAndUnreadableIsNot)
{
    EXPECT_TRUE(outputMuted(true, PA_VOLUME_NORM));
    // A volume of zero counts as muted even when the mute switch is off, since nothing would be
    // heard.
    EXPECT_TRUE(outputMuted(false, PA_VOLUME_MUTED));
    EXPECT_FALSE(outputMuted(false, PA_VOLUME_NORM / 2));
    // With neither value known the output is taken as not muted, so a failed read does not silence
    // the voice. A known mute is enough by itself, as the next line shows.
    EXPECT_FALSE(outputMuted(std::nullopt, std::nullopt));
    EXPECT_TRUE(outputMuted(true, std::nullopt));
}

TEST(DeviceVoiceInUse, TheVoicePartTellsWhenItsVoiceIsInUse)
{
    EXPECT_FALSE(deviceVoiceBusy());
    bool live = true;
    // The function keeps a reference to a local variable, so it has to be taken away before the
    // test returns. It is asked anew each time, which is why changing live shows at once.
    setDeviceVoiceInUse([&live] { return live; });
    EXPECT_TRUE(deviceVoiceBusy());
    live = false;
    EXPECT_FALSE(deviceVoiceBusy());
    // An empty function puts back the starting state, in which the voice counts as free; later
    // tests in the same program rely on it.
    setDeviceVoiceInUse({});
    EXPECT_FALSE(deviceVoiceBusy());
}

} // namespace

namespace {

// A sound server that is not there: the read gives up and the output is not
// called muted, so the voice still speaks.
TEST(DeviceVoiceOutput, AnOutputThatCannotBeReadIsNotMuted)
{
    // A fresh folder, so no socket can exist at the path given to the sound library.
    QTemporaryDir folder;
    const QByteArray before = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:" + folder.filePath(QStringLiteral("no-such-server")).toUtf8());
    // Read to the end while the changed variable is in force, and checked only after the old value
    // is back, so the environment is restored even if the check fails.
    const bool muted = run(deviceVoiceMuted());
    // qgetenv gives a null array for a variable that was not set and an empty one for a variable
    // set to nothing. The test keeps the two apart, so it leaves the environment as it found it.
    if (before.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", before);
    EXPECT_FALSE(muted);
}

} // namespace

}  // namespace SpeakTests
