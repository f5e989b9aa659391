// Dictation into our own fields: a recording per session, transcribed when
// it stops, handed over once, and its file deleted however it ends; and the
// sweep of files an earlier run left behind.
#include "DictationFakes.h"

#include "oru/Dictation/DictationRecorder.h"
#include "oru/Dictation/FieldDictation.h"

#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace FieldDictationTests {

using namespace DictationTest;
using State = DictationEngine::State;

namespace {

// An ASSERT leaves this function but not the test that called it, and it needs a void return type.
// The one byte makes the file real on disk, so a sweep has something to delete.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// The engine is declared last and is therefore destroyed first, while the folder, the answers and
// the lists its callbacks write to still exist. The callbacks capture this, so a rig must stay
// where it was built.
struct Rig
{
    QTemporaryDir dir;
    std::shared_ptr<DictationFileCleanup> files;
    // Read at the moment the engine asks, as recorderFails is read when a recorder is made. A test
    // can change either one after building the rig, as long as it does so before start.
    bool granted = true;
    bool recorderFails = false;
    // One box per transcription, newest last. The copy kept here and the one the coroutine waits
    // on share their answer, so fulfilling this one wakes the coroutine.
    std::vector<OnceBox<QString>> answers;
    std::vector<CancelToken> tokens;
    QStringList recorded;
    QStringList finals;
    std::unique_ptr<DictationEngine> engine;

    Rig()
    {
        files = std::make_shared<DictationFileCleanup>(dir.path());
        DictationEngine::Platform platform;
        // Answers inside the call itself, so permission never keeps a session waiting in these
        // tests.
        platform.requestPermission = [this](std::function<void(bool)> answer) { answer(granted); };
        platform.recorder = [this](const QString &path) -> std::unique_ptr<DictationRecording> {
            recorded << path;
            return std::make_unique<FakeRecording>(path, recorderFails);
        };
        // The rig is touched before the wait and not after it. An answer that comes when the
        // engine is already gone needs just the box in the coroutine's own frame.
        platform.transcribe = [this](QString, CancelToken token) -> QCoro::Task<QString> {
            OnceBox<QString> box;
            answers.push_back(box);
            tokens.push_back(token);
            co_return co_await box;
        };
        engine = std::make_unique<DictationEngine>(std::move(platform), files);
    }
    void start()
    {
        engine->start({}, [this](const QString &text) { finals << text; });
        // Lets work that was queued by the start run, so a test can look at the state directly
        // afterwards.
        OruTest::drainEvents();
    }
};

} // namespace

TEST(FieldDictation, AStoppedRecordingIsTranscribedHandedOverOnceAndDeleted)
{
    Rig r;
    r.start();
    ASSERT_EQ(r.engine->state(), State::recording);
    ASSERT_EQ(r.recorded.size(), 1);
    EXPECT_TRUE(QFile::exists(r.recorded[0]));
    EXPECT_TRUE(QFileInfo(r.recorded[0]).fileName().startsWith(QLatin1String("oru-field-dictation-")));
    r.engine->stop();
    // Checked without running the event loop: stop itself changes the state and asks for the
    // transcription, which is why answers.back() is already there on the next line.
    EXPECT_EQ(r.engine->state(), State::transcribing);
    r.answers.back().fulfil(QStringLiteral("  Hello field \n"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.engine->state() == State::idle; }, 2000));
    // Blank space goes from both ends, so "  Hello field \n" arrives as "Hello field". Comparing
    // with a one-element list also proves that the text was handed over once.
    EXPECT_EQ(r.finals, QStringList{QStringLiteral("Hello field")});
    EXPECT_FALSE(QFile::exists(r.recorded[0]));
}

TEST(FieldDictation, BlankTextFailuresRefusalsAndCancelsEndWithoutTextAndWithoutFiles)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> run;
        // nullopt stands for an ending that shows no error, which is expected for blank text and
        // for sessions the person dropped.
        std::optional<QString> error;
    };
    // A second stop during transcription acts as a cancel, not as a repeated request. In both
    // dropped rows the box is still fulfilled afterwards, so the late words really arrive and must
    // be ignored, and no coroutine stays suspended.
    const Case cases[] = {
        {"blank transcript",
         [](Rig &r) {
             r.start();
             r.engine->stop();
             r.answers.back().fulfil(QStringLiteral(" \n"));
         },
         std::nullopt},
        {"transcription failed",
         [](Rig &r) {
             r.start();
             r.engine->stop();
             r.answers.back().fail(std::make_exception_ptr(std::runtime_error("402")));
         },
         QStringLiteral("Transcription failed. Try again.")},
        {"microphone refused",
         [](Rig &r) {
             r.granted = false;
             r.start();
         },
         QStringLiteral("Microphone access is off in Settings.")},
        {"recorder refused",
         [](Rig &r) {
             r.recorderFails = true;
             r.start();
         },
         QStringLiteral("Could not start recording.")},
        {"cancelled while transcribing",
         [](Rig &r) {
             r.start();
             r.engine->stop();
             r.engine->cancel();
             r.answers.back().fulfil(QStringLiteral("late words"));
         },
         std::nullopt},
        {"a second stop while transcribing",
         [](Rig &r) {
             r.start();
             r.engine->stop();
             r.engine->stop();
             r.answers.back().fulfil(QStringLiteral("late words"));
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
        // The result is not checked here, because the state check below reports a timeout. The
        // extra drain gives a late callback the chance to add text or leave a file before the
        // checks look.
        OruTest::spinUntil([&] { return r.engine->state() == State::idle; }, 2000);
        OruTest::drainEvents();
        EXPECT_EQ(r.engine->state(), State::idle);
        EXPECT_TRUE(r.finals.isEmpty());
        EXPECT_EQ(r.engine->errorMessage(), c.error);
        EXPECT_TRUE(QDir(r.dir.path()).entryList(QDir::Files).isEmpty()) << "no recording is left";
    }
}

TEST(FieldDictation, ADroppedSessionStopsItsTranscriptionAndAFinishedOneIsLeftAlone)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> run;
        bool stopsTranscription;
    };
    const Case cases[] = {
        {"cancelled", [](Rig &r) { r.engine->cancel(); }, true},
        {"a second stop", [](Rig &r) { r.engine->stop(); }, true},
        {"the screen closed", [](Rig &r) { r.engine.reset(); }, true},
        {"the transcript arrived",
         [](Rig &r) {
             r.answers.back().fulfil(QStringLiteral("spoken"));
             OruTest::spinUntil([&] { return r.engine->state() == State::idle; }, 2000);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.start();
        r.engine->stop();
        // An ASSERT, because the lines below index the first token.
        ASSERT_EQ(r.tokens.size(), 1u);
        EXPECT_FALSE(r.tokens[0].isCancelled());
        c.run(r);
        // Looked at right after run with no event loop turn between, so cancelling has to reach
        // the token at once. The row whose transcript arrived must leave its token alone.
        EXPECT_EQ(r.tokens[0].isCancelled(), c.stopsTranscription);
        // Just the dropped rows still have a waiting box; the other one was answered in its run
        // step.
        if (c.stopsTranscription) {
            // The service gives up as asked; the recording still goes.
            r.answers.back().fail(std::make_exception_ptr(Cancelled()));
            OruTest::drainEvents();
            EXPECT_TRUE(r.finals.isEmpty());
            // The row for the closed screen has reset the engine, so there is no error message to
            // ask for.
            if (r.engine) {
                EXPECT_FALSE(r.engine->errorMessage().has_value());
            }
        }
        EXPECT_TRUE(QDir(r.dir.path()).entryList(QDir::Files).isEmpty()) << "no recording is left";
    }
}

TEST(FieldDictation, AStartDuringASessionDoesNothing)
{
    Rig r;
    r.start();
    r.start();
    // Counts recorders made, not states: a second start that replaced the running recording would
    // give 2.
    EXPECT_EQ(r.recorded.size(), 1);
    r.engine->cancel();
}

TEST(FieldDictation, TheFirstEngineOfARunDeletesWhatEarlierRunsLeftAndNothingElse)
{
    QTemporaryDir dir;
    const QString other = QStringLiteral("0f5d3c2a-1111-4222-8333-444455556666");
    const QString id = QStringLiteral("9a8b7c6d-1111-4222-8333-444455556666");
    // The three shapes that are swept: the fixed name, a name with one id, and a name with two ids
    // joined by a hyphen.
    const QStringList leftovers{QStringLiteral("oru-dictation.m4a"),
                                QStringLiteral("oru-field-dictation-%1.m4a").arg(id),
                                QStringLiteral("oru-field-dictation-%1-%2.m4a").arg(other, id)};
    // Near misses that must stay: the field prefix without a proper id, an unrelated file, and the
    // plain prefix with a suffix.
    const QStringList kept{QStringLiteral("oru-field-dictation-nonsense.m4a"), QStringLiteral("notes.txt"),
                           QStringLiteral("oru-dictation-ABC.m4a")};
    for (const QString &name : leftovers + kept)
        touch(dir.filePath(name));
    // The name fits the pattern but belongs to a folder, so matching by name alone would not be
    // enough.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("oru-field-dictation-%1.m4a").arg(other)));
    // Replacing the last digit of the id, 6, with 7 gives another well-formed id that clashes with
    // none of the names above. The link points to notes.txt, so following it would harm a file
    // that must stay.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("notes.txt")),
                            dir.filePath(QStringLiteral("oru-field-dictation-%1.m4a").arg(id.left(35) + QLatin1Char('7')))));

    // The constructor does the sweep; no other call is made before the checks.
    DictationFileCleanup files(dir.path());
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("oru-field-dictation-%1.m4a").arg(other))).isDir());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("oru-field-dictation-%1.m4a").arg(id.left(35) + QLatin1Char('7'))))
                    .isSymLink());

    // A file of this run is not a leftover.
    const QString mine = QFileInfo(files.newRecordingPath()).fileName();
    // The same name is judged by two objects. The one that gave it out knows it as its own, while
    // a new object, standing for the next run, does not.
    EXPECT_FALSE(files.isLeftover(mine));
    EXPECT_TRUE(DictationFileCleanup(dir.path()).isLeftover(mine)) << "for the next run it is";
}

TEST(FieldDictation, ADeletionThatFailsIsRetriedWhenTheNextSessionStarts)
{
    QTemporaryDir dir;
    bool refuse = true;
    // The second argument replaces the real deletion and returns whether it worked. It captures
    // refuse by reference, so changing the flag below changes the outcome of the next try.
    DictationFileCleanup files(dir.path(), [&refuse](const QString &path) {
        if (refuse)
            return false;
        QFile::remove(path);
        return true;
    });
    const QString path = files.newRecordingPath();
    touch(path);
    files.remove(path);
    // A refused deletion keeps its path in pending; without that nothing would know later which
    // file to try again.
    EXPECT_TRUE(files.pending().contains(path));
    refuse = false;
    // Stands for the start of the next session. A path leaves pending once its deletion has
    // worked.
    files.retryPending();
    EXPECT_TRUE(files.pending().isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(SystemRecordings, LeftoversOfEarlierRunsGoAndOtherFilesStay)
{
    QTemporaryDir dir;
    // Here any text between "oru-dictation-" and ".m4a" is enough, so "oru-dictation-ABC.m4a"
    // goes, though the field dictation sweep leaves that name alone. Another ending or the field
    // prefix keeps a file.
    for (const char *name : {"oru-dictation-1.m4a", "oru-dictation-ABC.m4a", "oru-dictation-1.wav",
                             "oru-field-dictation-x.m4a", "other.m4a"})
        touch(dir.filePath(QString::fromLatin1(name)));
    DictationAudioRecorder::removeLeftovers(dir.path());
    // Sorted by name, so the comparison does not depend on the order the file system lists them
    // in.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("oru-dictation-1.wav"), QStringLiteral("oru-field-dictation-x.m4a"),
                           QStringLiteral("other.m4a")}));
}

} // namespace FieldDictationTests
