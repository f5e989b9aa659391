// skill_read over a real notes folder: which file is read, how a switched-off
// skill or Memory reads, the notice about secrets the person has not saved,
// and that a skill read is noted for the errand's commands.
#include "oru/Errands/Tools/Skills/TaskSkillTools.h"

#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillLibrary.h"
#include "oru/Skills/SkillSecretVault.h"
#include "oru/Skills/SkillSettings.h"
#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace SkillReadTests {

namespace {

// Whatever it is asked, it returns a list that is present but empty, which is not the same as
// nullopt. It is handed to TaskSecrets by address, so it has to stay a plain function.
QCoro::Task<std::optional<QStringList>> allDeclared(QString)
{
    co_return QStringList();
}

// Sets up real skill files, a store over them, defaults in memory and a vault holding one saved
// secret. Each read builds the tool afresh from these members, so a test changes a switch or
// replaces errand and the next read works with it. Tests then look at the outcome and at
// errand->readSkills(), which tells whether the read was noted.
class SkillRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The three declared names cover the three cases: GITHUB_TOKEN is missing, GITHUB_USER is
        // saved below, and LD_PRELOAD is a reserved name.
        writeFile(QStringLiteral("github/SKILL.md"),
                  "---\nname: GitHub\ndescription: Repos.\nsecrets: [GITHUB_TOKEN, GITHUB_USER, LD_PRELOAD]\n---\n"
                  "Use the API.\n");
        writeFile(QStringLiteral("github/docs/guide.md"), "Step one.\n");
        writeFile(QStringLiteral("plain/SKILL.md"), "---\nname: Plain\ndescription: No keys.\n---\nBody.\n");
        writeFile(QStringLiteral("linker/SKILL.md"),
                  "---\nname: Linker\ndescription: Only reserved.\nsecrets: [LD_LIBRARY_PATH, DYLD_INSERT]\n---\nx\n");
        // The value comes first, then the secret's name, then the skill it belongs to.
        vaultSecrets.set(QStringLiteral("ghp_saved_value_1234"), QStringLiteral("GITHUB_USER"), QStringLiteral("github"));
    }
    // Lets work still queued on the event loop run while the store and the other members exist.
    void TearDown() override { OruTest::drainEvents(); }

    // The folders in between are created first, as QFile makes none. The bytes are on disk when
    // the method returns, because the QFile closes as it goes out of scope.
    void writeFile(const QString &relative, const QByteArray &bytes)
    {
        const QString path = QDir(store.location().appRoot).filePath(QStringLiteral("Skills/") + relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Writes the whole list of disabled skills, so a second call would replace the first slug and
    // not add to it.
    void disable(const QString &slug)
    {
        defaults.set(QString::fromLatin1(SkillSettings::kDisabledKey), DefaultsValue(DefaultsArray{DefaultsValue(slug)}));
    }
    TaskTool tool()
    {
        return makeSkillFamily(TaskErrandToolSources{QUuid(), {}, {}, errand}, store, defaults).value("skill_read");
    }
    QCoro::Task<TaskToolOutcome> read(const QString &json) { return tool().run(TaskArguments::parse(json)); }
    TaskToolOutcome run(const QString &json) { return OruTest::run(read(json)); }
    // A library refusal becomes its what() text, a bar, and its description, so tests can compare
    // the two parts apart. A TaskToolError gives just its message, without a bar.
    QString failureText(const QString &json)
    {
        const std::exception_ptr failure = OruTest::failureOf(read(json));
        if (const auto refusal = OruTest::errorAs<SkillLibrary::Refusal>(failure))
            return QString::fromUtf8(refusal->what()) + u'|' + refusal->description();
        if (const auto error = OruTest::errorAs<TaskToolError>(failure))
            return error->message();
        return QStringLiteral("no known failure");
    }

    QTemporaryDir root;
    MemoryUserDefaults defaults;
    // The order of these members matters: the store needs root and the address of defaults, the
    // secrets need the vault, and errand needs the secrets.
    MemoryStore store{MemoryLocation(root.filePath(QStringLiteral("Memory")), &defaults, MemoryLocation::Bookmarks{})};
    std::shared_ptr<SkillSecretsMemoryVault> vault = std::make_shared<SkillSecretsMemoryVault>();
    SkillSecrets vaultSecrets{vault};
    std::shared_ptr<TaskSecrets> errand = std::make_shared<TaskSecrets>(vaultSecrets, &allDeclared);
};

TEST_F(SkillRead, ReadsTheTrimmedSkillAndNotesTheRead)
{
    // In this raw string the \n is a JSON escape, so the name arrives with two spaces in front and
    // a line break behind.
    const TaskToolOutcome outcome = run(R"({"name": "  plain\n"})");
    EXPECT_EQ(outcome.content.trimmed(), QStringLiteral("---\nname: Plain\ndescription: No keys.\n---\nBody."));
    EXPECT_EQ(outcome.sent, QStringLiteral("Sent: the skill \"plain\""));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_FALSE(outcome.suffix);
    // The note holds the trimmed name, not the text as it was sent.
    EXPECT_EQ(errand->readSkills(), QStringList{"plain"});
}

TEST_F(SkillRead, MissingSecretsEndTheAnswerWithANotice)
{
    // GITHUB_USER is saved and LD_PRELOAD is reserved: only the token is missing,
    // with SKILL.md named or not, and for another file of the skill.
    for (const QString &json : {QStringLiteral(R"({"name": "github"})"), QStringLiteral(R"({"name": "github", "path": "SKILL.md"})"),
                               QStringLiteral(R"({"name": "github", "path": "docs/guide.md"})")}) {
        const TaskToolOutcome outcome = run(json);
        EXPECT_EQ(outcome.suffix, QStringLiteral("This skill needs GITHUB_TOKEN, which the person has not set up. Ask them "
                                                 "to open the skill in Memory \u203A Skills and add it; do not ask for the "
                                                 "value here."))
            << qPrintable(json);
    }
    // The notice travels in suffix, apart from content, so the file's own text is returned
    // unchanged.
    EXPECT_EQ(run(R"({"name": "github", "path": "docs/guide.md"})").content, QStringLiteral("Step one.\n"));
    // Only reserved names: nothing to set up.
    EXPECT_FALSE(run(R"({"name": "linker"})").suffix);
}

TEST_F(SkillRead, WithoutASecretStoreEveryUsableNameIsMissing)
{
    // With nullopt in place of the secrets nothing can count as saved, so GITHUB_USER is now
    // missing too. LD_PRELOAD is still left out.
    errand = std::make_shared<TaskSecrets>(std::nullopt, &allDeclared);
    EXPECT_EQ(run(R"({"name": "github"})").suffix, skillMissingSecretsNotice({"GITHUB_TOKEN", "GITHUB_USER"}));
    // An inert errand notes no reads.
    EXPECT_TRUE(errand->readSkills().isEmpty());
}

TEST_F(SkillRead, ADisabledSkillReadsLikeOneThatIsNotThere)
{
    disable(QStringLiteral("github"));
    // The spaces show that the name is trimmed before it is compared with the disabled list;
    // otherwise this spelling would get round the switch.
    const QString disabled = failureText(R"({"name": " github "})");
    EXPECT_TRUE(disabled.endsWith(QStringLiteral("There is no skill named \"github\". available_skills lists them.")))
        << qPrintable(disabled);
    const QString missing = failureText(R"({"name": "ghost"})");
    EXPECT_EQ(missing.section(u'|', 1), QStringLiteral("There is no skill named \"ghost\". available_skills lists them."));
    // The part before the bar must match as well, so the answer does not give away that a disabled
    // skill exists.
    EXPECT_EQ(disabled.section(u'|', 0, 0), missing.section(u'|', 0, 0));
    EXPECT_TRUE(errand->readSkills().isEmpty());
}

TEST_F(SkillRead, BadArgumentsAndPathsFail)
{
    // A name of spaces is empty once trimmed and counts as missing. The whole text is compared
    // because this error has no first part before a bar.
    EXPECT_EQ(failureText(R"({"name": "  "})"), QStringLiteral("Missing required field: name."));
    // The file that this path leads to does exist, so the refusal is about leaving the skill's
    // folder and not about a missing file.
    EXPECT_TRUE(failureText(R"({"name": "github", "path": "../plain/SKILL.md"})")
                    .endsWith(QStringLiteral("\"../plain/SKILL.md\" is not a relative path inside the skill's folder.")));
    EXPECT_TRUE(failureText(R"({"name": "github", "path": "docs/none.md"})")
                    .endsWith(QStringLiteral("There is no file \"docs/none.md\" in this skill.")));
}

TEST_F(SkillRead, MemoryOffRefusesBeforeAndAfterTheRead)
{
    defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), false);
    // The tool is built anew for each check, and unavailable() follows the switch: a refusal text
    // while Memory is off, nothing once it is on.
    EXPECT_EQ(tool().unavailable(), QStringLiteral(R"({"refused": true, "reason": "Memory is off"})"));
    defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), true);
    EXPECT_FALSE(tool().unavailable());

    // Switched off while the read waits for the store's launch recovery.
    QPromise<void> recovery;
    // Started but not finished, the promise gives the store a future that holds the read back
    // until recovery.finish().
    recovery.start();
    store.setLaunchRecovery(recovery.future());
    const auto out = OruTest::start(read(R"({"name": "plain"})"));
    // Lets the read get as far as its wait before the switch changes. Without this step the test
    // might show only the check made at the start.
    OruTest::drainEvents();
    defaults.set(QString::fromLatin1(MemorySettings::kMemoryOnKey), false);
    recovery.finish();
    ASSERT_TRUE(OruTest::spinUntil([&] { return out->done; }));
    ASSERT_FALSE(out->error);
    // The file could be read by now, so the refusal shows that the switch is checked again after
    // the wait. It comes back as an ordinary outcome with status failed, not as an exception.
    EXPECT_EQ(out->value->content, QStringLiteral(R"({"refused": true, "reason": "Memory is off"})"));
    EXPECT_EQ(out->value->status, TaskStepOutcome::failed);
    EXPECT_TRUE(errand->readSkills().isEmpty());
}

TEST_F(SkillRead, ASkillSwitchedOffDuringTheReadIsNotFound)
{
    QPromise<void> recovery;
    recovery.start();
    store.setLaunchRecovery(recovery.future());
    const auto out = OruTest::start(read(R"({"name": "plain"})"));
    OruTest::drainEvents();
    // Changed while the read is held, as in the Memory test, but here the read ends in the
    // library's refusal, with the words used for a skill that does not exist.
    disable(QStringLiteral("plain"));
    recovery.finish();
    ASSERT_TRUE(OruTest::spinUntil([&] { return out->done; }));
    const auto refusal = OruTest::errorAs<SkillLibrary::Refusal>(out->error);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->description(), QStringLiteral("There is no skill named \"plain\". available_skills lists them."));
    EXPECT_TRUE(errand->readSkills().isEmpty());
}

} // namespace

}  // namespace SkillReadTests
