// A move of the notes folder that dies at any instant loses no note.
//
// A forked child links a folder (the app's notes are copied into it, the
// place switches, the app's copies are cleaned up) and goes back to the
// app's storage (the folder's notes are copied back, the folder is let go),
// over and over. The parent kills it with SIGKILL, either after a random
// delay or right before or after its n-th file step, then runs the launch
// recovery as the next launch would and reads the notes where the store now
// keeps them.
//
// What must hold after recovery:
//  M1 Every note the person had in the app before the first move is in the
//     place the store now reads, whole (perhaps also under a suffixed title:
//     copies never overwrite, so a duplicate is allowed, a loss is not).
//  M2 Once a link has finished, the folder's own notes are Memory notes too,
//     and they are in the place the store now reads as well.
//  M3 The journal holds nothing for the place the store now reads: every
//     unfinished write there was settled. A copy cut short inside a folder
//     that is not the notes folder (a link that never finished) stays
//     journaled until that folder is linked again, which settles it first.
//  M4 Nothing half-written is read as a note: every text found is one that
//     was written whole.
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "support/ChildRun.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace MemoryMoveCrashTests {

namespace {

constexpr int kRounds = 36;
constexpr int kAppNotes = 8;
constexpr int kFolderNotes = 3;
constexpr int kChildFailed = 3;
constexpr int kMostMoves = 40;

struct Place
{
    QString root;
    QString app() const { return root + QStringLiteral("/Memory"); }
    QString sync() const { return root + QStringLiteral("/Sync"); }
    QString defaults() const { return root + QStringLiteral("/defaults.json"); }
    QString log() const { return root + QStringLiteral("/moves.log"); }
};

QString appText(int i)
{
    return QStringLiteral("app note %1\n- [ ] keep me %1\n").arg(i);
}

QString folderText(int i)
{
    return QStringLiteral("folder note %1, the person's own\n").arg(i);
}

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

// Every text of the ".md" files directly in `folder`.
QSet<QString> textsIn(const QString &folder)
{
    QSet<QString> texts;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.md")}, QDir::Files);
    for (const QString &name : names) {
        QFile file(folder + u'/' + name);
        if (file.open(QIODevice::ReadOnly))
            texts.insert(QString::fromUtf8(file.readAll()));
    }
    return texts;
}

// The child appends one line after each finished move and syncs it, so the
// parent knows whether a link ever finished.
void appendLine(const QString &path, const char *line)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        ::_exit(kChildFailed);
    const size_t length = std::strlen(line);
    if (::write(fd, line, length) != ssize_t(length) || ::write(fd, "\n", 1) != 1 || ::fsync(fd) != 0)
        ::_exit(kChildFailed);
    ::close(fd);
}

// The default file steps, each counted; SIGKILL right before or right after
// the step numbered `at` (0: never).
MemoryFiles::detail::WriteSteps dyingAtStep(int at, bool before)
{
    const auto count = std::make_shared<int>(0);
    const auto wrap = [at, before, count](auto step) {
        return [at, before, count, step](const QString &first, const auto &second) {
            const bool mine = ++*count == at;
            if (mine && before)
                ::raise(SIGKILL);
            const FileOps::Result result = step(first, second);
            if (mine)
                ::raise(SIGKILL);
            return result;
        };
    };
    MemoryFiles::detail::WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
    steps.writeNew = wrap(steps.writeNew);
    steps.moveExclusive = wrap(steps.moveExclusive);
    steps.exchange = wrap(steps.exchange);
    steps.linkBackup = wrap(steps.linkBackup);
    steps.replace = wrap(steps.replace);
    return steps;
}

[[noreturn]] void runChild(const Place &place, int stepKill, bool before, int readyFd)
{
    const MemoryFiles::detail::ScopedWriteSteps steps(dyingAtStep(stepKill, before));
    FileUserDefaults defaults(place.defaults());
    MemoryStore store(MemoryLocation(place.app(), &defaults));
    store.runLaunchRecovery();
    const char ready = 1;
    if (::write(readyFd, &ready, 1) != 1)
        ::_exit(kChildFailed);
    ::close(readyFd);
    try {
        for (int move = 0; move < kMostMoves; ++move) {
            if (store.folderName()) {
                store.unlinkFolder();
                appendLine(place.log(), "unlinked");
            } else {
                store.linkFolder(place.sync());
                appendLine(place.log(), "linked");
            }
        }
    } catch (const std::exception &error) {
        appendLine(place.log(), (std::string("failed: ") + error.what()).c_str());
        ::_exit(kChildFailed);
    }
    ::_exit(0);
}

QStringList logLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(MemoryMoveCrash, KilledMovesLeaveEveryNoteWhereTheStoreReads)
{
    // Every round forks: the rounds run where no earlier test left a thread
    // that could hold a lock across the fork.
    if (!OruTest::inFreshRun(QStringLiteral("ORU_MEMORY_MOVE_CRASH_FRESH")))
        return;
    const quint64 seed = std::random_device{}();
    std::mt19937_64 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int kills = 0;
    int cutInsideLinks = 0;

    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const Place place{root.path()};
        ASSERT_TRUE(QDir().mkpath(place.app()) && QDir().mkpath(place.sync()));
        QSet<QString> appTexts;
        QSet<QString> folderTexts;
        for (int i = 0; i < kAppNotes; ++i) {
            ASSERT_TRUE(writeFile(place.app() + QStringLiteral("/Note %1.md").arg(i), appText(i)));
            appTexts.insert(appText(i));
        }
        for (int i = 0; i < kFolderNotes; ++i) {
            // One shares a title with an app note, so copies take suffixed names.
            const QString title = i == 0 ? QStringLiteral("Note 0") : QStringLiteral("Own %1").arg(i);
            ASSERT_TRUE(writeFile(place.sync() + u'/' + title + QStringLiteral(".md"), folderText(i)));
            folderTexts.insert(folderText(i));
        }

        const bool stepDeath = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const int step = stepDeath ? std::uniform_int_distribution<int>(1, 60)(rng) : 0;
        const bool before = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        const int delayMicros = std::uniform_int_distribution<int>(0, 120'000)(rng);
        SCOPED_TRACE(QStringLiteral("round %1: %2").arg(round).arg(
            stepDeath ? QStringLiteral("dies %1 file step %2").arg(before ? "before" : "after").arg(step)
                      : QStringLiteral("killed after %1 us").arg(delayMicros)).toStdString());

        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const QString others = OruTest::threadsLeftAtFork();
        ASSERT_TRUE(others.isEmpty()) << "threads running at the fork: " << others.toStdString();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            runChild(place, step, before, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        // A child that never opens its store is a failure, not a hang.
        pollfd readyPoll{ready[0], POLLIN, 0};
        const bool started = ::poll(&readyPoll, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
        if (!started) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        ::close(ready[0]);
        ASSERT_TRUE(started) << "the child never opened its store";
        int status = 0;
        bool ended = false;
        if (stepDeath) {
            for (int waited = 0; waited < 500 && !ended; ++waited) {
                const pid_t done = ::waitpid(child, &status, WNOHANG);
                ASSERT_NE(done, -1);
                ended = done == child;
                if (!ended) {
                    const timespec pause{0, 10'000'000};
                    ::nanosleep(&pause, nullptr);
                }
            }
        } else {
            const timespec pause{0, long(delayMicros) * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        const QStringList lines = logLines(place.log());
        for (const QString &line : lines)
            ASSERT_FALSE(line.startsWith(QStringLiteral("failed"))) << line.toStdString();
        ASSERT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0)
            << "the child ended with status " << status;
        if (WIFSIGNALED(status))
            ++kills;
        const bool linkFinished = lines.contains(QStringLiteral("linked"));
        if (!lines.isEmpty() && lines.last() == QStringLiteral("unlinked"))
            ++cutInsideLinks;

        // The next launch.
        FileUserDefaults defaults(place.defaults());
        MemoryStore store(MemoryLocation(place.app(), &defaults));
        store.runLaunchRecovery();
        const QString identity = store.location().storeIdentity();
        for (const MemoryJournal::Entry &entry : MemoryJournal::load(&defaults))
            EXPECT_NE(entry.folder, identity) << "M3 unfinished work left in the notes folder: " << entry.name.toStdString();
        const QString current = store.folderName() ? place.sync() : place.app();
        const QSet<QString> found = textsIn(current);
        for (const QString &text : appTexts)
            EXPECT_TRUE(found.contains(text)) << "M1 lost from " << current.toStdString() << ": " << text.toStdString();
        if (linkFinished) {
            for (const QString &text : folderTexts)
                EXPECT_TRUE(found.contains(text)) << "M2 lost from " << current.toStdString() << ": "
                                                  << text.toStdString();
        }
        const QSet<QString> whole = appTexts + folderTexts;
        for (const QString &text : textsIn(place.app()) + textsIn(place.sync()))
            EXPECT_TRUE(whole.contains(text)) << "M4 a note holds a text nobody wrote whole: " << text.toStdString();
        if (HasFailure())
            return;
    }
    // The kills must have landed, or nothing was tried.
    EXPECT_GT(kills, kRounds / 2) << "most children must die mid-work";
    RecordProperty("kills", kills);
    RecordProperty("cutAfterUnlink", cutInsideLinks);
}

} // namespace MemoryMoveCrashTests
