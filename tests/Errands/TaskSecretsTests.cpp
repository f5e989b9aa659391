// An errand's skill secrets: which skills it read, the values it holds and
// scrubs (8 scalars or more, longest first), the environment a command gets
// (eligible names only, the latest read skill winning), the eligibility
// rules, and the scrubbing of every kind of text an errand stores or shows.
#include "oru/Errands/Runtime/TaskSecrets.h"

#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillSecretVault.h"
#include "oru/Skills/SkillSettings.h"
#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace TaskSecretsTests {

namespace {

const QString kMemoryOn = QString::fromLatin1(MemorySettings::kMemoryOnKey);
const QString kDisabled = QString::fromLatin1(SkillSettings::kDisabledKey);
// This value is 20 bytes long and the Notion one 21, which is why the Notion value comes first
// wherever both are held.
const QString kGithubToken = QStringLiteral("ghp_abcdefgh12345678");
const QString kNotionToken = QStringLiteral("secret_notion_token_1");
const QString kMask = QString::fromUtf8(SecretScrubber::mask());

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

// A vault whose reads can be made to fail.
class FlakyVault final : public SkillSecretsMemoryVault
{
public:
    // Can be switched in the middle of a test, so that a listing succeeds first and the next one
    // throws.
    bool failListing = false;
    QStringList accounts(const QString &slug) override
    {
        if (failListing)
            throw SkillSecretsRefusal(SkillSecretsRefusal::Case::unreadable);
        return SkillSecretsMemoryVault::accounts(slug);
    }
};

// Builds a stored tool step as a resumed errand would find it. The defaults describe a finished
// skill_read, so a test names only what differs.
TaskStep skillReadStep(const QString &arguments, TaskStepOutcome outcome = TaskStepOutcome::done,
                       const QString &tool = QStringLiteral("skill_read"))
{
    TaskStep step;
    step.kind = TaskStep::Kind::tool;
    step.toolName = tool;
    step.arguments = arguments;
    step.outcome = outcome;
    return step;
}

class TaskSecretsTest : public ::testing::Test
{
protected:
    // The GITHUB_USER value has 7 scalars, one below the limit, so it is stored but should not
    // turn up among the scrubbed values.
    TaskSecretsTest()
    {
        secrets.set(kGithubToken, QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"));
        secrets.set(QStringLiteral("short12"), QStringLiteral("GITHUB_USER"), QStringLiteral("github"));
        secrets.set(kNotionToken, QStringLiteral("NOTION_TOKEN"), QStringLiteral("notion"));
    }

    // Eligible names as a table: slug -> names, absent slug -> none.
    TaskSecrets::Eligible eligible()
    {
        // The slug is taken by value, so the coroutine frame owns its copy across suspension. The
        // table is looked up at the time of the call, which lets a test fill it after the errand
        // was built. An absent slug gives nullopt, which is not the same answer as an empty list
        // of names.
        return [this](QString slug) -> QCoro::Task<std::optional<QStringList>> {
            const auto found = declared.find(slug);
            if (found == declared.end())
                co_return std::nullopt;
            co_return *found;
        };
    }

    // Members are built in the order they are declared: the vault before the secrets that use it,
    // and both before the errand. Moving the errand up would hand it secrets that do not exist
    // yet.
    std::shared_ptr<FlakyVault> vault = std::make_shared<FlakyVault>();
    SkillSecrets secrets{vault};
    QMap<QString, QStringList> declared;
    TaskSecrets errand{secrets, eligible()};
};

TEST(TaskSecretNeedles, KeepEightScalarsOrMoreOnceLongestFirstThenByteWise)
{
    const QByteArray sevenScalars = utf8(QStringLiteral("abcdefg"));
    // Eight scalars, but 16 UTF-16 units and 32 UTF-8 bytes, so the value passes the limit exactly
    // and still sorts as the longest.
    const QByteArray eightWide = utf8(QString::fromUcs4(U"\U0001F600\U0001F601\U0001F602\U0001F603"
                                                        U"\U0001F604\U0001F605\U0001F606\U0001F607"));
    const QByteArray tenBytes("0123456789");
    const QByteArray eightB("bbbbbbbb");
    const QByteArray eightA("aaaaaaaa");
    // The literal is split because a hex escape takes all hex digits that follow, and the letter a
    // is one; written together, the escape would swallow the seven letters.
    const QByteArray highByte = QByteArray("\xC3\xA9") + QByteArray("aaaaaaa"); // "é" and 7 letters: 8 scalars

    const QList<QByteArray> needles = secretNeedles({sevenScalars, eightB, tenBytes, eightWide, eightA, eightB, highByte});

    // The limit counts scalars while the order counts bytes: 32, 10, 9, then two of 8, which byte
    // order settles as a before b. The 7-scalar value is dropped and the repeated b value appears
    // once.
    EXPECT_EQ(needles, (QList<QByteArray>{eightWide, tenBytes, highByte, eightA, eightB}));
}

TEST(TaskSecretNeedles, ByteWiseOrderIsUnsignedWithPrefixesFirst)
{
    EXPECT_TRUE(byteWiseLess("ab", "abc"));
    EXPECT_FALSE(byteWiseLess("abc", "ab"));
    EXPECT_FALSE(byteWiseLess("ab", "ab"));
    // As signed chars 0x80 would be -128 and sort before 0x7F; compared as unsigned bytes, 127
    // comes before 128.
    EXPECT_TRUE(byteWiseLess("a\x7F", "a\x80"));
    // Length decides before content: three bytes go ahead of two although z sorts after a. A
    // longer secret that contains a shorter one is thus tried first.
    EXPECT_TRUE(secretValueLess("zzz", "aa"));
}

TEST_F(TaskSecretsTest, NothingReadNothingHeld)
{
    EXPECT_TRUE(errand.values().isEmpty());
    EXPECT_TRUE(OruTest::run(errand.environment()).isEmpty());
}

TEST_F(TaskSecretsTest, ValuesOfReadSkillsOfEightScalarsOrMoreAreScrubbed)
{
    errand.noteSkillRead(QStringLiteral("github"));
    // The skill has two stored values, but the 7-scalar user name stays out: masking such short
    // texts would hit ordinary words.
    EXPECT_EQ(errand.values(), (QList<QByteArray>{utf8(kGithubToken)}));

    errand.noteSkillRead(QStringLiteral("notion"));
    // Order follows length, 21 bytes before 20, and not the order in which the skills were read.
    EXPECT_EQ(errand.values(), (QList<QByteArray>{utf8(kNotionToken), utf8(kGithubToken)}));
    EXPECT_EQ(OruTest::run(errand.valuesInBackground()), errand.values());
}

TEST_F(TaskSecretsTest, TwoSkillsHoldingOneValueGiveOneNeedle)
{
    // The same value is stored under another name in another skill; values are gathered as bytes
    // without their names, so the two collapse into one.
    secrets.set(kGithubToken, QStringLiteral("SAME"), QStringLiteral("notion"));
    errand.noteSkillRead(QStringLiteral("github"));
    errand.noteSkillRead(QStringLiteral("notion"));
    EXPECT_EQ(errand.values().count(utf8(kGithubToken)), 1);
}

TEST_F(TaskSecretsTest, HeldValuesStayWhenTheStoreLaterFails)
{
    errand.noteSkillRead(QStringLiteral("github"));
    ASSERT_FALSE(errand.values().isEmpty());
    // The values were already read by the call above. From here a listing throws, and the errand
    // must go on hiding what it holds, since earlier texts may already contain it.
    vault->failListing = true;
    EXPECT_EQ(errand.values(), (QList<QByteArray>{utf8(kGithubToken)}));
}

TEST_F(TaskSecretsTest, ReadingAgainMovesASkillToTheEndAndItsValueWins)
{
    secrets.set(QStringLiteral("notion-value-for-shared"), QStringLiteral("SHARED"), QStringLiteral("notion"));
    secrets.set(QStringLiteral("github-value-for-shared"), QStringLiteral("SHARED"), QStringLiteral("github"));
    // NOTION_TOKEN and GITHUB_USER are stored but left undeclared here, so they must be missing
    // from the environment below even though both skills are read.
    declared = {{QStringLiteral("github"), {QStringLiteral("GITHUB_TOKEN"), QStringLiteral("SHARED")}},
                {QStringLiteral("notion"), {QStringLiteral("SHARED")}}};
    errand.noteSkillRead(QStringLiteral("github"));
    errand.noteSkillRead(QStringLiteral("notion"));
    errand.noteSkillRead(QStringLiteral("github"));

    // Reading github again moves it behind notion instead of adding a second entry. The
    // environment is filled in this order, so the value github holds for SHARED replaces the one
    // from notion.
    EXPECT_EQ(errand.readSkills(), (QStringList{QStringLiteral("notion"), QStringLiteral("github")}));
    const QMap<QString, QString> environment = OruTest::run(errand.environment());
    EXPECT_EQ(environment, (QMap<QString, QString>{{QStringLiteral("GITHUB_TOKEN"), kGithubToken},
                                                   {QStringLiteral("SHARED"), QStringLiteral("github-value-for-shared")}}));
}

TEST_F(TaskSecretsTest, AnIneligibleSkillGivesNoEnvironmentButItsValuesAreHeld)
{
    // With notion absent from the table its eligibility is nullopt. That takes away its
    // environment names only; scrubbing does not ask for eligibility, so its value is still held.
    declared = {{QStringLiteral("github"), {QStringLiteral("GITHUB_TOKEN")}}};
    errand.noteSkillRead(QStringLiteral("notion"));
    errand.noteSkillRead(QStringLiteral("github"));

    EXPECT_EQ(OruTest::run(errand.environment()),
              (QMap<QString, QString>{{QStringLiteral("GITHUB_TOKEN"), kGithubToken}}));
    EXPECT_TRUE(errand.values().contains(utf8(kNotionToken)));
}

TEST_F(TaskSecretsTest, ResumedErrandsRecallFinishedSkillReadsTrimmed)
{
    // Only finished skill_read steps whose arguments are a JSON object with a text under name can
    // count. Failed and skipped steps, another tool, text that is not JSON, a number and an array
    // are passed over without an error.
    errand.recallReads({
        skillReadStep(QStringLiteral("{\"name\":\"  notion \\n\",\"tool_title\":\"Read\"}")),
        skillReadStep(QStringLiteral("{\"name\":\"github\"}"), TaskStepOutcome::failed),
        skillReadStep(QStringLiteral("{\"name\":\"github\"}"), TaskStepOutcome::skipped),
        skillReadStep(QStringLiteral("{\"name\":\"github\"}"), TaskStepOutcome::done, QStringLiteral("file_read")),
        skillReadStep(QStringLiteral("name: github")),
        skillReadStep(QStringLiteral("{\"name\":\"\"}")),
        skillReadStep(QStringLiteral("{\"name\":42}")),
        skillReadStep(QStringLiteral("[\"github\"]")),
        skillReadStep(QStringLiteral("{\"name\":\"   \"}")),
    });
    // Blanks and the newline around notion are trimmed away. The name made of three blanks trims
    // to nothing and is recorded as an empty slug, which is the second entry.
    EXPECT_EQ(errand.readSkills(), (QStringList{QStringLiteral("notion"), QString()}));
}

TEST(TaskSecretsWithoutStore, IsInert)
{
    // Eligibility would offer a name for any skill, so the empty results below come from the
    // missing store alone. Without one, even the list of read skills stays empty.
    TaskSecrets inert(std::nullopt, [](QString) -> QCoro::Task<std::optional<QStringList>> {
        co_return QStringList{QStringLiteral("X")};
    });
    inert.noteSkillRead(QStringLiteral("github"));
    inert.recallReads({skillReadStep(QStringLiteral("{\"name\":\"github\"}"))});
    EXPECT_TRUE(inert.readSkills().isEmpty());
    EXPECT_TRUE(inert.values().isEmpty());
    EXPECT_TRUE(OruTest::run(inert.environment()).isEmpty());
    EXPECT_TRUE(inert.scrubber().isEmpty());
}

// ---- eligibility from the notes folder and the settings

class TaskSecretNamesTest : public ::testing::Test
{
protected:
    // The folder is made first because QFile::open() does not create missing folders. The file is
    // closed when the local goes out of scope, so its text is on disk before namesOf() reads it. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    void writeSkill(const QString &slug, const QByteArray &text)
    {
        const QString path = QDir(store.location().appRoot).filePath(QStringLiteral("Skills/%1/SKILL.md").arg(slug));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    std::optional<QStringList> namesOf(const QString &slug)
    {
        return OruTest::run(TaskSecrets::skillSecretNames(store, settings, slug));
    }

    // The store is built from the folder's path and a pointer to the settings, so both must be
    // declared before it; they are then also destroyed after it.
    QTemporaryDir root;
    MemoryUserDefaults settings;
    MemoryStore store{MemoryLocation(root.filePath(QStringLiteral("Memory")), &settings, MemoryLocation::Bookmarks{})};
};

TEST_F(TaskSecretNamesTest, AnEnabledSkillGivesTheNamesItDeclares)
{
    writeSkill(QStringLiteral("github"),
               "---\nname: GitHub\ndescription: Repos.\nsecrets: [GITHUB_TOKEN, GITHUB_USER]\n---\nUse the API.\n");
    writeSkill(QStringLiteral("plain"), "---\nname: Plain\ndescription: No keys.\n---\nBody.\n");
    writeSkill(QStringLiteral("broken"), "no front matter at all");

    EXPECT_EQ(namesOf(QStringLiteral("github")), (QStringList{QStringLiteral("GITHUB_TOKEN"), QStringLiteral("GITHUB_USER")}));
    // A readable skill without secrets gives an empty list, while a file without front matter or
    // no file at all gives nullopt. Callers can tell "declares nothing" from "not eligible".
    EXPECT_EQ(namesOf(QStringLiteral("plain")), QStringList());
    EXPECT_EQ(namesOf(QStringLiteral("broken")), std::nullopt);
    EXPECT_EQ(namesOf(QStringLiteral("missing")), std::nullopt);
}

TEST_F(TaskSecretNamesTest, MemoryOffOrADisabledSkillGivesNothing)
{
    writeSkill(QStringLiteral("github"), "---\nname: GitHub\ndescription: Repos.\nsecrets: [GITHUB_TOKEN]\n---\nx\n");
    settings.set(kDisabled, DefaultsValue(DefaultsArray{DefaultsValue(QStringLiteral("github"))}));
    EXPECT_EQ(namesOf(QStringLiteral("github")), std::nullopt);
    // The disabled list is removed before memory is turned off, so the next nullopt has the memory
    // switch as its only cause.
    settings.remove(kDisabled);
    settings.set(kMemoryOn, DefaultsValue(false));
    EXPECT_EQ(namesOf(QStringLiteral("github")), std::nullopt);
    // A stored value that is not a flag does not turn memory off; the names come back as if the
    // switch were on.
    settings.set(kMemoryOn, DefaultsValue(QStringLiteral("not a flag")));
    EXPECT_EQ(namesOf(QStringLiteral("github")), (QStringList{QStringLiteral("GITHUB_TOKEN")}));
}

TEST_F(TaskSecretNamesTest, MemoryTurnedOffWhileReadingGivesNothing)
{
    writeSkill(QStringLiteral("github"), "---\nname: GitHub\ndescription: Repos.\nsecrets: [GITHUB_TOKEN]\n---\nx\n");
    // The switch flips while the notes store is still recovering, before
    // the skill's file is read.
    QPromise<void> recovery;
    recovery.start();
    store.setLaunchRecovery(recovery.future());
    // The future handed over is started but unfinished, so the lookup has to wait on it. Draining
    // the events lets it get as far as that wait before the switch flips; finishing the recovery
    // first would let it read the file with memory still on.
    const auto outcome = OruTest::start(TaskSecrets::skillSecretNames(store, settings, QStringLiteral("github")));
    OruTest::drainEvents();
    settings.set(kMemoryOn, DefaultsValue(false));
    recovery.finish();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    // Two optionals are nested here: the outer one says that the coroutine delivered a result, the
    // inner one is that result. Checking only the inner one would mistake a lookup without a
    // result for an ineligible skill.
    ASSERT_TRUE(outcome->value.has_value());
    EXPECT_EQ(*outcome->value, std::nullopt);
}

TEST_F(TaskSecretNamesTest, AReadThenDisabledSkillKeepsItsValuesButLeavesTheEnvironment)
{
    writeSkill(QStringLiteral("github"), "---\nname: GitHub\ndescription: Repos.\nsecrets: [GITHUB_TOKEN]\n---\nx\n");
    SkillSecrets secrets(std::make_shared<SkillSecretsMemoryVault>());
    secrets.set(kGithubToken, QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"));
    TaskSecrets errand(secrets, TaskSecrets::eligibleFrom(store, settings));
    // Eligibility comes from the real store and settings here and is asked again at each
    // environment() call, so disabling the skill takes effect between two commands of one errand.
    errand.noteSkillRead(QStringLiteral("github"));
    EXPECT_EQ(OruTest::run(errand.environment()).value(QStringLiteral("GITHUB_TOKEN")), kGithubToken);

    settings.set(kDisabled, DefaultsValue(DefaultsArray{DefaultsValue(QStringLiteral("github"))}));
    EXPECT_TRUE(OruTest::run(errand.environment()).isEmpty());
    // The value may already stand in texts the errand has produced, so it stays on the scrub list
    // after the skill is disabled.
    EXPECT_EQ(errand.values(), (QList<QByteArray>{utf8(kGithubToken)}));
}

// ---- scrubbing everything an errand stores or shows

class TaskSecretScrubTest : public ::testing::Test
{
protected:
    // Holds a quote, a slash and a backslash, the characters JSON may spell differently from plain
    // text: the quote and the backslash must be escaped, the slash may be. It is declared before
    // the scrubber, whose initializer reads it.
    const QString secret = QStringLiteral("p\"ss/w\\rd-123456");
    const SecretScrubber scrubber = TaskSecretScrub::scrubberFor({utf8(secret)});
    // The secret as a JSON text spells it, with and without escaped slashes.
    const QString inJson = QStringLiteral("{\"token\":\"p\\\"ss/w\\\\rd-123456\"}");
    const QString inJsonSlashes = QStringLiteral("{\"token\":\"p\\\"ss\\/w\\\\rd-123456\"}");

    void expectClean(const QString &text, const char *what)
    {
        // Looks for a short piece of the secret because the whole is spelled differently in each
        // form; this piece has just two spellings, with and without the escaped slash. Requiring
        // the mask as well catches a text that was emptied or lost instead of scrubbed.
        EXPECT_FALSE(text.contains(QStringLiteral("ss/w")) || text.contains(QStringLiteral("ss\\/w"))) << what;
        EXPECT_TRUE(text.contains(kMask)) << what;
    }
};

TEST_F(TaskSecretScrubTest, PlainTextsAndJsonSpellingsAreMasked)
{
    expectClean(TaskSecretScrub::text(scrubber, QStringLiteral("key=") + secret), "plain");
    expectClean(TaskSecretScrub::text(scrubber, inJson), "json");
    expectClean(TaskSecretScrub::text(scrubber, inJsonSlashes), "json with escaped slashes");
    // A missing text stays missing and does not become an empty one, so optional fields keep their
    // meaning after scrubbing.
    EXPECT_EQ(TaskSecretScrub::text(scrubber, std::optional<QString>()), std::nullopt);
    EXPECT_EQ(TaskSecretScrub::text(scrubber, QStringLiteral("nothing here")), QStringLiteral("nothing here"));
}

TEST_F(TaskSecretScrubTest, EveryKindOfRecordIsScrubbed)
{
    // Sets the secret in six text fields, one of them as JSON, and the loop checks them one by
    // one. A new text field in TaskStep needs a line in both places, or nothing here notices that
    // it is left unscrubbed.
    TaskStep step;
    step.toolTitle = QStringLiteral("Use ") + secret;
    step.arguments = inJson;
    step.resultPreview = secret;
    step.sentSummary = QStringLiteral("Sent: ") + secret;
    step.text = secret;
    step.resultLine = secret;
    const TaskStep cleanStep = TaskSecretScrub::step(scrubber, step);
    for (const auto &[what, text] : std::initializer_list<std::pair<const char *, std::optional<QString>>>{
             {"title", cleanStep.toolTitle},
             {"arguments", cleanStep.arguments},
             {"preview", cleanStep.resultPreview},
             {"sent summary", cleanStep.sentSummary},
             {"text", cleanStep.text},
             {"result line", cleanStep.resultLine}}) {
        ASSERT_TRUE(text.has_value()) << what;
        expectClean(*text, what);
    }

    const TaskToolCall call{QStringLiteral("c1"), QStringLiteral("run_shell"), inJsonSlashes};
    expectClean(TaskSecretScrub::toolCall(scrubber, call).arguments, "tool call");
    // The id passes through unchanged; a result could no longer be matched to its call if
    // scrubbing altered it.
    EXPECT_EQ(TaskSecretScrub::toolCall(scrubber, call).id, call.id);

    const TaskMessage assistant{QStringLiteral("assistant"), secret, QList<TaskToolCall>{call}, std::nullopt};
    const TaskMessage cleanMessage = TaskSecretScrub::message(scrubber, assistant);
    expectClean(*cleanMessage.content, "message content");
    expectClean(cleanMessage.toolCalls->first().arguments, "assistant tool call");

    const TaskRunningCall live{QStringLiteral("run_shell"), secret, QDateTime(), QStringLiteral("out: ") + secret + QStringLiteral(" done")};
    const TaskRunningCall cleanLive = TaskSecretScrub::runningCall(scrubber, live);
    expectClean(cleanLive.output, "live output");
    expectClean(cleanLive.title, "live title");

    TaskToolOutcome ran;
    ran.content = inJson;
    ran.sent = QStringLiteral("Sent: ") + secret;
    ran.suffix = secret;
    ran.rowTitle = secret;
    ran.resultLine = secret;
    ran.delivery = TaskDelivery{QStringLiteral("a.txt"), 1, QStringLiteral("text/plain"), secret,
                                QStringLiteral("deliveries/1-a.txt"), QDateTime()};
    // A number has nothing to scrub and must survive the copy.
    ran.costMicro = 7;
    const TaskToolOutcome cleanRun = TaskSecretScrub::outcome(scrubber, ran);
    expectClean(cleanRun.content, "result content");
    expectClean(*cleanRun.sent, "outcome sent");
    expectClean(*cleanRun.suffix, "outcome suffix");
    expectClean(*cleanRun.rowTitle, "outcome row title");
    expectClean(*cleanRun.resultLine, "outcome result line");
    expectClean(*cleanRun.delivery->caption, "outcome delivery caption");
    EXPECT_EQ(cleanRun.costMicro, 7);

    TaskApproval card;
    card.heading = secret;
    card.detail = QStringLiteral("export TOKEN=") + secret;
    card.snapshot = secret;
    card.warning = secret;
    const TaskApproval cleanCard = TaskSecretScrub::approval(scrubber, card);
    expectClean(cleanCard.heading, "card heading");
    expectClean(cleanCard.detail, "card detail");
    expectClean(*cleanCard.snapshot, "card snapshot");
    expectClean(*cleanCard.warning, "card warning");
    EXPECT_EQ(cleanCard.id, card.id);

    OruTask task;
    task.ask = secret;
    task.title = secret;
    task.result = secret;
    task.steps = {step};
    task.transcript = {assistant};
    task.deliveries = QList<TaskDelivery>{TaskDelivery{QStringLiteral("a.txt"), 1, QStringLiteral("text/plain"), secret,
                                                       QStringLiteral("deliveries/1-a.txt"), QDateTime()}};
    // The refusal is an unfinished piece of JSON, so it can only be scrubbed as text, not by
    // parsing it first.
    task.refusedCalls = QMap<QString, QString>{{QStringLiteral("c1"), QStringLiteral("{\"refused\": \"") + secret}};
    // Here the secret sits in the map's key, the call's signature, so the keys have to be scrubbed
    // as well as the values of other maps.
    task.callCounts = {{QStringLiteral("run_shell ") + inJson, 2}};
    const OruTask cleanTask = TaskSecretScrub::task(scrubber, task);
    expectClean(cleanTask.ask, "ask");
    expectClean(cleanTask.title, "title");
    expectClean(*cleanTask.result, "result");
    expectClean(*cleanTask.deliveries->first().caption, "delivery caption");
    expectClean(cleanTask.refusedCalls->value(QStringLiteral("c1")), "stored refusal");
    ASSERT_EQ(cleanTask.callCounts.size(), 1);
    expectClean(cleanTask.callCounts.firstKey(), "call signature");
    // Steps and messages inside a task must come out exactly as they do when scrubbed one at a
    // time, so the two paths cannot drift apart.
    EXPECT_EQ(cleanTask.steps.first(), cleanStep);
    EXPECT_EQ(cleanTask.transcript.first(), cleanMessage);
}

TEST_F(TaskSecretScrubTest, CallCountsWhoseSignaturesBecomeOneAreAddedUp)
{
    const SecretScrubber two = TaskSecretScrub::scrubberFor({"first-secret-1", "second-secret-2"});
    const QMap<QString, qint64> counts{{QStringLiteral("x first-secret-1"), 2},
                                       {QStringLiteral("x second-secret-2"), 3},
                                       {QStringLiteral("y"), 1}};
    // Both secrets become the same mask, so two signatures turn into one key. Their counts are
    // added, 2 + 3 = 5; plainly inserting the second would overwrite the first and lose calls.
    EXPECT_EQ(TaskSecretScrub::callCounts(two, counts),
              (QMap<QString, qint64>{{QStringLiteral("x ") + kMask, 5}, {QStringLiteral("y"), 1}}));
}

TEST_F(TaskSecretScrubTest, LiveOutputHoldsBackATailThatMayBecomeASecret)
{
    // The secret has 12 characters. Output ending in its first 6 is cut before them, and a lone g
    // at the end is held back too, since either may grow into the secret with the next chunk. A
    // complete secret is masked at once, and a tail that cannot begin it, such as a colon or an
    // accented letter, is shown unchanged.
    const SecretScrubber live = TaskSecretScrub::scrubberFor({"ghp_abcdefgh"});
    struct Case
    {
        QString output;
        QString shown;
    };
    const QList<Case> cases{
        {QStringLiteral("token: ghp_ab"), QStringLiteral("token: ")},
        {QStringLiteral("token: ghp_abcdefgh"), QStringLiteral("token: ") + kMask},
        {QStringLiteral("token: ghp_abcdefgh\nnext g"), QStringLiteral("token: ") + kMask + QStringLiteral("\nnext ")},
        {QStringLiteral("Password:"), QStringLiteral("Password:")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("caf\u00e9")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TaskSecretScrub::liveOutput(live, c.output), c.shown) << c.output.toStdString();
    // With no secrets to wait for nothing is held back, so the same tail is shown in full.
    EXPECT_EQ(TaskSecretScrub::liveOutput(SecretScrubber::empty(), QStringLiteral("ghp_ab")), QStringLiteral("ghp_ab"));
}

TEST_F(TaskSecretScrubTest, AnEmptyScrubberChangesNothing)
{
    OruTask task;
    task.ask = secret;
    // The task still contains the secret text, so equality shows that scrubbing without needles
    // copies it unchanged.
    EXPECT_EQ(TaskSecretScrub::task(SecretScrubber::empty(), task), task);
    EXPECT_TRUE(TaskSecretScrub::scrubberFor({}).isEmpty());
}

TEST_F(TaskSecretsTest, TheErrandsScrubberHidesItsHeldValues)
{
    errand.noteSkillRead(QStringLiteral("github"));
    const SecretScrubber fromErrand = OruTest::run(errand.scrubberInBackground());
    const QString output = QStringLiteral("token ") + kGithubToken + QStringLiteral(" user short12");
    // The 7-scalar user name stays readable in the output although the same skill holds it,
    // because it never became a needle.
    EXPECT_EQ(fromErrand.scrubText(output), QStringLiteral("token ") + kMask + QStringLiteral(" user short12"));
}

} // namespace

}  // namespace TaskSecretsTests
