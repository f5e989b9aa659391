// Recording a dealt-with tool call: the text the model gets (secrets masked,
// cut at 20,000 UTF-16 units with the whole result kept in the workspace,
// the suffix and the repeat note), the step the person sees, the money, and
// the repeat key by which identical calls are counted.
#include "oru/Errands/Runtime/TaskResultRecording.h"
#include "tests/Errands/TaskDispatchFixture.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace TaskResultRecordingTests {

namespace {

using namespace DispatchTest;

const QString kMask = QString::fromUtf8(SecretScrubber::mask());

TaskToolCall call(const QString &id, const QString &name, const QString &arguments = QStringLiteral("{}"))
{
    return TaskToolCall{id, name, arguments};
}

// Spelled out here and not taken from the code under test, because the model acts on this text: it
// names the tool, the path and the offset to go on with.
QString savedNote(const QString &path)
{
    return QStringLiteral("\n\n[Cut at 20,000 characters. The whole result is saved in the workspace as ") + path
        + QStringLiteral("; file_read it with offset 20000 for the rest.]");
}

// The first eight hex digits of the SHA-256 of the whole id. The readable part of a file name is
// cleaned and shortened, so two ids such as "call 7/b" and "call_7_b" would otherwise give the
// same name.
QString hashOf(const QString &id)
{
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}

// Runs one call whose tool answers `outcome`, and returns whether the loop goes on.
bool runWith(Errand &errand, const TaskToolCall &toolCall, const TaskToolOutcome &outcome)
{
    // The tool is registered before the reply asks for it. The counter is a throwaway, since these
    // tests do not ask how often the tool ran.
    errand.add(toolCall.name, answering(std::make_shared<int>(0), outcome));
    errand.reply({toolCall});
    return errand.next();
}

TEST(TaskResultRecordingTest, LongResultsAreCutAndKeptWholeInTheWorkspace)
{
    // One character that takes two UTF-16 units. After 19,999 letters its halves are units 20,000
    // and 20,001, so a cut at exactly the limit would leave half a character.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    // The limit itself still passes whole, and one unit more is cut. With the pair across the
    // limit the cut moves back to 19,999. file_read is exempt: it is the tool the note sends the
    // model to, and cutting its results would save yet another file.
    const struct
    {
        const char *name;
        QString tool;
        QString content;
        qsizetype head; // UTF-16 units the model gets before any note
        bool cut;
    } cases[] = {
        {"exactly the limit", "read_page", QString(20000, QLatin1Char('a')), 20000, false},
        {"one unit over", "read_page", QString(20001, QLatin1Char('a')), 20000, true},
        {"a pair across the limit", "read_page", QString(19999, QLatin1Char('a')) + astral + QStringLiteral("b"), 19999,
         true},
        {"file_read is never cut", "file_read", QString(50000, QLatin1Char('a')), 50000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Errand errand;
        errand.task.modelSteps = 11; // the reply makes it 12
        const TaskToolCall toolCall = call("call 7/b", c.tool, R"({"url":"https://example.org","path":"a.txt"})");

        EXPECT_TRUE(runWith(errand, toolCall, done(c.content)));

        // The parts are the tool, the number of the model step, the cleaned id and the hash. For
        // read_page the name begins with read_page_12_call_7_b_, the space and the slash of the id
        // having become underscores.
        const QString path = QStringLiteral("offloads/") + c.tool + QStringLiteral("_12_call_7_b_")
            + hashOf(toolCall.id) + QStringLiteral(".txt");
        const QString expected = c.cut ? c.content.left(c.head) + savedNote(path) : c.content;
        EXPECT_EQ(errand.lastMessage(), expected);
        const TaskStep &step = errand.lastStep();
        // Two different cuts are recorded. resultTruncated is about the model's text at 20,000
        // units; resultCut goes with the person's preview, which stops at 2,000, so it is true
        // here even for results the model gets whole.
        EXPECT_EQ(step.resultTruncated, c.cut);
        EXPECT_EQ(step.offloadPath, c.cut ? std::optional<QString>(path) : std::nullopt);
        EXPECT_EQ(step.resultCut, true);
        EXPECT_EQ(step.resultPreview->size(), 2000);
        // A result that fits must not leave a file behind. One that was cut must be in the
        // workspace from its first unit, not just the part the model did not get.
        EXPECT_EQ(errand.workspaceFile(path), c.cut ? c.content : QStringLiteral("(missing)"));
    }
}

TEST(TaskResultRecordingTest, AFailedOffloadSaysHowMuchWasCut)
{
    Errand errand;
    errand.failWrites = true;
    const QString content = QString(25000, QLatin1Char('x'));
    EXPECT_TRUE(runWith(errand, call("c1", "read_page", R"({"url":"https://example.org"})"), done(content)));

    // 25,000 units less the 20,000 that were kept leaves the 5,000 named in the note. The errand
    // goes on all the same, because a result that cannot be saved is not a reason to stop.
    EXPECT_EQ(errand.lastMessage(), QString(20000, QLatin1Char('x'))
                                        + "\n\n[The rest of this result could not be saved; 5,000 characters were cut.]");
    EXPECT_EQ(errand.lastStep().resultTruncated, true);
    // resultTruncated can be true without a path, so a reader of the step must check offloadPath
    // itself.
    EXPECT_FALSE(errand.lastStep().offloadPath);
}

TEST(TaskResultRecordingTest, OffloadNamesKeepOnlySafeCharacters)
{
    EXPECT_EQ(TaskRecording::offloadNamePart(QStringLiteral("call 7/b")), "call_7_b");
    // The dot, the é and the emoji each become one underscore. The emoji takes two UTF-16 units,
    // so the replacement goes by character and not by unit.
    EXPECT_EQ(TaskRecording::offloadNamePart(QStringLiteral("A-z.9\u00e9") + QString::fromUcs4(U"\U0001F600")),
              "A-z_9__");
    const QString longId(50, QLatin1Char('i'));
    // "../x" turns into "___x", so a tool's name cannot lead out of the offloads folder. Of the 50
    // characters of the id 40 remain, while the hash is taken from the full id and still tells
    // apart two ids that begin alike.
    EXPECT_EQ(TaskRecording::offloadPath(QStringLiteral("../x"), longId, 3),
              QStringLiteral("offloads/___x_3_") + QString(40, QLatin1Char('i')) + QLatin1Char('_') + hashOf(longId)
                  + QStringLiteral(".txt"));
}

// Secrets are masked before the result is measured, cut or written, and in
// every text the record keeps.
TEST(TaskResultRecordingTest, SecretsAreMaskedInEverythingKept)
{
    Errand errand;
    errand.secrets->noteSkillRead(QStringLiteral("shop"));
    // Long only because of the secret: masked, it fits.
    const QString padded = QString(19990, QLatin1Char('p')) + kSecret;
    // Checks the premise of the test: 19,990 letters and the raw secret must exceed the limit.
    // Otherwise measuring before masking would give the same result and the test would prove
    // nothing.
    ASSERT_GT(padded.size(), 20000);
    // The secret goes into each text of the outcome that can end up in the record or on screen, as
    // these fields may be stored by different code.
    TaskToolOutcome outcome = done(padded);
    outcome.sent = QStringLiteral("sent ") + kSecret;
    outcome.resultLine = QStringLiteral("line ") + kSecret;
    outcome.suffix = QStringLiteral("suffix ") + kSecret;
    outcome.delivery = TaskDelivery{QStringLiteral("a.txt"), 3, QStringLiteral("text/plain"),
                                    QStringLiteral("caption ") + kSecret, QStringLiteral("deliveries/a.txt"),
                                    errand.clock};
    // arg replaces both places marked %1, so the secret is in an ordinary argument and in the
    // title the person is shown.
    const QString arguments = QStringLiteral(R"({"query":"%1","tool_title":"Look up %1"})").arg(kSecret);

    EXPECT_TRUE(runWith(errand, call("c1", "web_search", arguments), outcome));

    const QString message = errand.lastMessage();
    EXPECT_FALSE(message.contains(kSecret));
    EXPECT_TRUE(message.startsWith(QString(19990, QLatin1Char('p')) + kMask));
    // The fallback is true, so a step that does not say whether it was cut fails the check as
    // well.
    EXPECT_FALSE(errand.lastStep().resultTruncated.value_or(true));
    // The reply's own calls are the model step's to mask; everything this
    // recording wrote is checked.
    OruTask kept = errand.task;
    for (TaskMessage &m : kept.transcript)
        m.toolCalls.reset();
    // Searching the whole record as JSON also covers fields this test does not name, including any
    // added later.
    const QByteArray stored = kept.toJson().dump().c_str();
    EXPECT_FALSE(stored.contains(kSecret.toUtf8())) << "the record keeps a secret";
    EXPECT_FALSE(errand.running && errand.running->title.contains(kSecret));
    EXPECT_FALSE(errand.activity->contains(kSecret));
    // The title is masked and kept, not dropped, so the person can still see what the call was
    // for.
    EXPECT_TRUE(errand.lastStep().toolTitle->contains(kMask));
}

TEST(TaskResultRecordingTest, SecretsAreMaskedBeforeTheOffloadIsWritten)
{
    Errand errand;
    errand.secrets->noteSkillRead(QStringLiteral("shop"));
    // The secret stands at the very start and 30,000 letters follow, so an offload is certain and
    // the secret would be in the file if the raw result were written. The model can read that file
    // back, so masking the message alone would not be enough.
    const QString content = kSecret + QString(30000, QLatin1Char('z'));
    EXPECT_TRUE(runWith(errand, call("c1", "read_page", R"({"url":"https://example.org"})"), done(content)));
    const QString file = errand.workspaceFile(*errand.lastStep().offloadPath);
    EXPECT_TRUE(file.startsWith(kMask));
    EXPECT_FALSE(file.contains(kSecret));
}

TEST(TaskResultRecordingTest, TheSuffixComesBeforeTheRepeatNote)
{
    Errand errand;
    TaskToolOutcome outcome = done("a.txt");
    outcome.suffix = QStringLiteral("(2 more files)");
    errand.add("file_list", answering(std::make_shared<int>(0), outcome));
    // The ids differ and the tool and arguments do not, so it is the arguments that make the calls
    // count as repeats. The third one brings the note, after the suffix, with a blank line between
    // the parts. next still returns true: the note warns the model but does not end the errand.
    for (int i = 0; i < 3; ++i) {
        errand.reply({call(QStringLiteral("c%1").arg(i), "file_list")});
        EXPECT_TRUE(errand.next());
    }
    EXPECT_EQ(errand.lastMessage(), "a.txt\n\n(2 more files)\n\nYou have called this tool with these arguments 3 times. "
                                    "Change approach or finish.");
}

// A paid call in flight has its price held as unconfirmed. Once its step is recorded, that price
// leaves the unconfirmed sum, the real cost is added to what was spent, and the journal entry
// goes.
TEST(TaskResultRecordingTest, MoneyMovesOnlyWhenAStepIsRecorded)
{
    // In the second case 30,250 less the 10,250 of this call leaves 20,000 from earlier ones. In
    // the third, 500 less 10,250 stops at zero, and zero is stored as no value. An entry of
    // another call keeps its 24,600. A lost reply adds its price instead, 100 plus 10,250, and
    // spends nothing.
    const struct
    {
        const char *name;
        std::optional<TaskPaidCall> inFlight;
        std::optional<qint64> unconfirmedBefore;
        qint64 cost;
        qint64 unconfirmed;
        std::optional<qint64> unconfirmedAfter;
    } cases[] = {
        {"paid call settles", TaskPaidCall{"c1", 10250}, 10250, 10250, 0, std::nullopt},
        {"earlier unconfirmed money stays", TaskPaidCall{"c1", 10250}, 30250, 10250, 0, 20000},
        {"never below zero", TaskPaidCall{"c1", 10250}, 500, 10250, 0, std::nullopt},
        {"another call in flight is untouched", TaskPaidCall{"other", 24600}, 24600, 0, 0, 24600},
        {"a lost reply adds its price", std::nullopt, 100, 0, 10250, 10350},
        {"zero unconfirmed changes nothing", std::nullopt, std::nullopt, 0, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Errand errand;
        errand.task.spentMicro = 1000;
        TaskToolOutcome outcome = done("page");
        outcome.costMicro = c.cost;
        outcome.unconfirmedMicro = c.unconfirmed;
        errand.reply({call("c1", "read_page", R"({"url":"https://example.org"})")});
        errand.task.unconfirmedMicro = c.unconfirmedBefore;
        // The journal entry is made as the tool starts, as the runner's hook does.
        TaskTool tool;
        // The captures live in the closure that the tool holds and not in the coroutine's frame,
        // so the tool table has to outlive the run, as it does here inside dispatch.
        tool.run = [&errand, journal = c.inFlight, outcome](TaskArguments) -> QCoro::Task<TaskToolOutcome> {
            errand.task.inFlight = journal;
            co_return outcome;
        };
        // Built by hand because the tool has to write the journal while it runs, which the fixed
        // outcomes of answering do not do.
        TaskDispatch dispatch(TaskTools{{{QStringLiteral("read_page"), tool}}, nullptr, {}}, errand.gate,
                              errand.host());

        EXPECT_TRUE(OruTest::run(dispatch.dispatchCall(openToolCalls(errand.task.transcript).first())));

        EXPECT_EQ(errand.task.spentMicro, 1000 + c.cost);
        EXPECT_EQ(errand.task.unconfirmedMicro, c.unconfirmedAfter);
        // The entry is removed only when its callId is that of the call recorded. One left by
        // another call must remain, because its money is still open.
        EXPECT_EQ(errand.task.inFlight.has_value(), c.inFlight && c.inFlight->callId != "c1");
        EXPECT_EQ(errand.lastStep().costMicro, c.cost);
    }
}

TEST(TaskResultRecordingTest, UndoEntriesAndDeliveriesAreKept)
{
    Errand errand;
    TaskToolOutcome outcome = done("written");
    outcome.undo = TaskMemoryUndoEntry{QStringLiteral("Note"), QStringLiteral("new"), QStringLiteral("old"),
                                       QStringLiteral("store"), 2};
    outcome.delivery = TaskDelivery{QStringLiteral("a.txt"), 3, QStringLiteral("text/plain"), std::nullopt,
                                    QStringLiteral("deliveries/a.txt"), errand.clock};
    EXPECT_TRUE(runWith(errand, call("c1", "file_list"), outcome));
    // The undo entry is filed under the id of the step, so undoing starts from the step the person
    // sees.
    EXPECT_EQ(errand.undo.value(errand.lastStep().id), *outcome.undo);
    // Deliveries are kept on the task itself, in a list of their own, and not only in the step
    // that made them.
    EXPECT_EQ(errand.task.deliveries, QList<TaskDelivery>{*outcome.delivery});
}

TEST(TaskResultRecordingTest, InterruptedOutcomesAndUnsavedRunnersRecordNothing)
{
    // Two ways to the same end: the tool reports that it was stopped, or it finishes after the
    // runner has become unsaved. Both make next return false, so the loop ends.
    for (const bool unsaved : {false, true}) {
        SCOPED_TRACE(unsaved ? "unsaved" : "interrupted");
        Errand errand;
        TaskToolOutcome outcome = unsaved ? done("late") : TaskToolOutcome::stopped();
        errand.add("file_list", answering(std::make_shared<int>(0), outcome));
        errand.reply({call("c1", "file_list")});
        errand.dispatch();
        errand.unsaved = unsaved;
        // Copied after the reply was added, so the assistant's message is in both copies and the
        // only difference could be something the recording wrote.
        const OruTask before = errand.task;

        EXPECT_FALSE(errand.next());

        EXPECT_EQ(errand.task.transcript, before.transcript);
        EXPECT_EQ(errand.task.steps, before.steps);
    }
}

TEST(TaskResultRecordingTest, TheRepeatKeyIgnoresTitleKeyOrderAndSpacing)
{
    // With an empty transcript there is no screen state, so these keys consist of the tool and its
    // arguments alone.
    const QList<TaskMessage> none;
    // The key is the tool's name, a space and the arguments written again as compact JSON with
    // sorted keys, nested objects included. Spacing and order are thereby lost, and the title is
    // left out, since the model may word it differently for the same call.
    const QString key = TaskRecording::repeatKey("web_search", R"({"a":2,"b":1})", none);
    EXPECT_EQ(key, R"(web_search {"a":2,"b":1})");
    EXPECT_EQ(TaskRecording::repeatKey("web_search", R"({"b":1,"a":2,"tool_title":"x"})", none), key);
    EXPECT_EQ(TaskRecording::repeatKey("web_search", " {\n \"b\" : 1 , \"a\":2 } ", none), key);
    EXPECT_EQ(TaskRecording::repeatKey("web_search", R"({"a":{"d":1,"c":"/é"}})", none),
              R"(web_search {"a":{"c":"/é","d":1}})");
    // Arguments that are not JSON are used as they stand, so that repeated broken calls are
    // counted too.
    EXPECT_EQ(TaskRecording::repeatKey("web_search", "not json", none), "web_search not json");
}

// Screen tools carry the screen's latest state in their key.
TEST(TaskResultRecordingTest, AScreenToolRepeatedAfterTheScreenChangedHasANewKey)
{
    QList<TaskMessage> transcript;
    // Adds a screen_read call and its answer under the same id. The answer does not name its tool;
    // the id is what ties it to the call.
    auto screenRead = [&](const QString &id, const QString &result) {
        transcript.append(TaskMessage{QStringLiteral("assistant"), std::nullopt,
                                      QList<TaskToolCall>{call(id, "screen_read")}, std::nullopt});
        transcript.append(TaskMessage{QStringLiteral("tool"), result, std::nullopt, id});
    };
    const QString tap = R"({"id":4})";
    const QString noState = TaskRecording::repeatKey("screen_tap", tap, transcript);
    EXPECT_EQ(noState, R"(screen_tap {"id":4})");

    screenRead("r1", "{\"screen\":{\"title\":\"Mail\",\"items\":[1]}}\nmore text");
    const QString first = TaskRecording::repeatKey("screen_tap", tap, transcript);
    // A space and 16 more characters are added for the state. Without them a tap repeated on a new
    // screen would count as the same call, although it does something else there.
    EXPECT_EQ(first.size(), noState.size() + 17);
    EXPECT_TRUE(first.startsWith(noState + QLatin1Char(' ')));

    // Same state written with other key order: same key.
    screenRead("r2", "{\"screen\":{\"items\":[1],\"title\":\"Mail\"}}");
    EXPECT_EQ(TaskRecording::repeatKey("screen_tap", tap, transcript), first);

    // A result that opens with no JSON object leaves the earlier state in force.
    screenRead("r3", "The screen could not be read.");
    EXPECT_EQ(TaskRecording::repeatKey("screen_tap", tap, transcript), first);

    // The front application differs and the screen object is now empty, so the state no longer
    // matches that of the Mail screen.
    screenRead("r4", "{\"front\":\"Notes\",\"screen\":{}}");
    const QString changed = TaskRecording::repeatKey("screen_tap", tap, transcript);
    EXPECT_NE(changed, first);
    // Other tools do not look at the screen.
    EXPECT_EQ(TaskRecording::repeatKey("web_search", tap, transcript), R"(web_search {"id":4})");
}

// The state is the object a result opens with or, if that has an object under "screen", that inner
// object. Blank lines around it do not matter, and keys come out sorted, so equal states give
// equal text. A "screen" that is no object, a list, or no result at all gives no state.
TEST(TaskResultRecordingTest, ScreenStateIsTheFrontObjectOrItsScreen)
{
    EXPECT_EQ(TaskRecording::screenStateText(QStringLiteral("\n\n{\"b\":1,\"front\":\"x\"}\n")),
              R"({"b":1,"front":"x"})");
    EXPECT_EQ(TaskRecording::screenStateText(QStringLiteral(R"({"screen":{"z":1,"a":[]}})")), R"({"a":[],"z":1})");
    EXPECT_FALSE(TaskRecording::screenStateText(QStringLiteral(R"({"screen":"text"})")));
    EXPECT_FALSE(TaskRecording::screenStateText(QStringLiteral("[1,2]")));
    EXPECT_FALSE(TaskRecording::screenStateText(std::nullopt));
}

TEST(TaskResultRecordingTest, ASkillReadSummaryKeepsItsNameAndPath)
{
    // Over 3,000 units long, so a plain cut at 2,000 would break it off inside "extra" and leave
    // text that no longer parses.
    const QString longSkill =
        QStringLiteral(R"({"path":"notes.md","name":"shop","extra":"%1"})").arg(QString(3000, QLatin1Char('e')));
    // For skill_read the summary is made from the name and the path alone, which keeps it short
    // and valid JSON however long the other arguments are.
    EXPECT_EQ(TaskRecording::stepArgumentSummary("skill_read", longSkill, 2000), R"({"name":"shop","path":"notes.md"})");
    // Any other tool gets the first 2,000 units of its arguments as they were written, which may
    // end in the middle of a value.
    EXPECT_EQ(TaskRecording::stepArgumentSummary("web_search", longSkill, 2000), longSkill.left(2000));
    // A path that was not given is left out and not written as empty.
    EXPECT_EQ(TaskRecording::stepArgumentSummary("skill_read", R"({"name":"shop"})", 2000), R"({"name":"shop"})");
}

} // namespace

}  // namespace TaskResultRecordingTests
