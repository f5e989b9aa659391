// Notes survive a process that dies at any instant of a write.
//
// A forked child drives the store over a temporary notes folder: it creates
// notes, rewrites them through a transform (as the note screen and answers
// do, some marked as an answer's write), saves them from the editor (new
// text, new title, or both, letter-case-only renames included), renames them
// and deletes them. Before each operation starts it appends what it is about
// to do to a log file and syncs it, so the parent knows which operation was
// cut short. The parent kills the child with SIGKILL after a random number of
// microseconds, runs the journal recovery as the next launch would, and
// audits the folder. Many short child runs give a few hundred kills. The
// parent is a fresh run of the test program, started by the test, so no
// thread but the forking one exists at a fork.
//
// A timed kill lands where the child spends its time, mostly in syncs, so the
// shortest windows (a note halfway through a rename, a backup made but not
// yet used) are rarely hit. In some runs the child therefore kills itself
// with SIGKILL right before or right after its n-th file step (write, link,
// move, replace), n chosen at random: every window between two steps is hit
// in every run.
//
// The seed is printed; ORU_MEMORY_CRASH_SEED=<seed> replays the same
// operations, delays and step kills (where a timed kill lands still depends
// on the machine).
//
// What is checked, and why it must hold:
//
// Right after the kill, before recovery:
//  K1 Every note file holds, byte for byte, a text some operation wrote
//     whole. Notes are never written in place: new text goes to a staged file
//     that is swapped or moved in, so a note is always a whole old or a whole
//     new text.
//  K2 Every temporary file (".oru-write-", ".oru-old-", ".oru-rename-") is
//     named by the journal. Each is journaled, durably, before it is made and
//     leaves the journal only after it is gone; otherwise recovery could
//     neither find nor settle it.
//
// After recovery:
//  R1 The journal is empty: with one writer and a healthy folder every entry
//     can be settled (rolled forward, rolled back, or set aside).
//  R2 The folder holds nothing but notes: no temporary file and no other
//     leftover of an interrupted write (a leftover would keep a note's text
//     hidden in the folder for ever).
//  R3 Every note not touched by the interrupted operation holds exactly what
//     the last completed operation left there; completed operations are never
//     undone.
//  R4 The notes the interrupted operation touched are in its state before or
//     after it. An editor save that renames writes the text first and renames
//     second, so "new text under the old title" is a third valid state. A
//     delete keeps no journal and is one unlink: the note is there or gone.
//  R5 Recovery may set an interrupted write's new text aside as
//     "<title> (recovered)" (a staged write that was never verified, or whose
//     note already moved on): such a side note must hold exactly the new text
//     of the interrupted operation, named after one of its titles, and only
//     when that text is not live anywhere else. Nothing else may appear.
//  R6 No text lives under two titles. Every text written has a unique token,
//     so a text found twice was duplicated by a rename or a recovery.
//  Together R3 to R6 mean: no text is lost, none is half-written, none is
//  duplicated.
#include "oru/Memory/Store/CollisionTitles.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/UserDefaults.h"

#include "support/ChildRun.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>

namespace MemoryCrashTests {

namespace {

// Kills by the parent's timer and by the child at a file step.
constexpr int kTimedKills = 200;
constexpr int kStepKills = 100;
// A step kill comes at one of the first kMostStepsBeforeKill file steps.
constexpr int kMostStepsBeforeKill = 12;
// A child that finishes this many operations without being killed exits.
constexpr int kMostOperationsPerChild = 400;
// A timed kill's delay is drawn up to one of these: a third of the rounds
// cut the first operation short at any of its steps, the others give the
// child a few operations first.
constexpr int kDelayMicros[] = {3'000, 20'000, 60'000};
// The run goes on past those kills until the kills also landed inside writes and
// operations completed between them often enough; a run that cannot get
// there in kMostRounds fails rather than pass without having tested much.
constexpr int kKillsInsideWrites = 40;
// Each kind of temporary file must have been left by a kill this often.
constexpr int kEachLeftover = 3;
constexpr int kCompleted = 100;
constexpr int kMostRounds = 2'000;
// The folder is kept small so audits stay cheap.
constexpr int kFewNotes = 3;
constexpr int kManyNotes = 24;

constexpr int kChildFailed = 3;
const char *const kSeedVariable = "ORU_MEMORY_CRASH_SEED";
// Set in the fresh run of the kill test that the test's own run starts.
const char *const kFreshRunVariable = "ORU_MEMORY_CRASH_FRESH";

using Notes = QMap<QString, QString>;  // title -> text

enum class Kind { create, update, edit, remove };

const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::create: return "create";
    case Kind::update: return "update";
    case Kind::edit: return "edit";
    case Kind::remove: return "remove";
    }
    return "?";
}

std::optional<Kind> kindFromName(const QString &name)
{
    for (Kind kind : {Kind::create, Kind::update, Kind::edit, Kind::remove})
        if (name == QLatin1String(kindName(kind)))
            return kind;
    return std::nullopt;
}

// One operation as the child announces it. `title` is the note it works on;
// an edit saves `newText` under `newTitle` (the same title for a plain edit,
// the same text for a plain rename).
struct Operation
{
    Kind kind = Kind::create;
    QString title;
    QString newTitle;
    std::optional<QString> oldText;
    QString newText;
    bool answer = false;

    bool renames() const { return kind == Kind::edit && newTitle != title; }
    bool writesText() const
    {
        return kind == Kind::create || kind == Kind::update || (kind == Kind::edit && oldText != newText);
    }

    QString describe() const
    {
        return QStringLiteral("%1 \"%2\"%3%4").arg(QLatin1String(kindName(kind)), title,
                                                   kind == Kind::edit ? QStringLiteral(" -> \"%1\"").arg(newTitle) : QString(),
                                                   answer ? QStringLiteral(" (answer)") : QString());
    }

    QJsonObject toJson(int sequence) const
    {
        QJsonObject object{{"seq", sequence}, {"kind", kindName(kind)}, {"title", title},
                           {"newTitle", newTitle}, {"newText", newText}, {"answer", answer}};
        if (oldText)
            object.insert("oldText", *oldText);
        return object;
    }

    static std::optional<Operation> fromJson(const QJsonObject &object)
    {
        const auto kind = kindFromName(object.value("kind").toString());
        if (!kind)
            return std::nullopt;
        Operation op;
        op.kind = *kind;
        op.title = object.value("title").toString();
        op.newTitle = object.value("newTitle").toString();
        op.newText = object.value("newText").toString();
        op.answer = object.value("answer").toBool();
        if (object.contains("oldText"))
            op.oldText = object.value("oldText").toString();
        return op;
    }
};

// The notes after the operation completed.
Notes applied(Notes notes, const Operation &op)
{
    switch (op.kind) {
    case Kind::create:
    case Kind::update:
        notes.insert(op.title, op.newText);
        break;
    case Kind::edit:
        notes.remove(op.title);
        notes.insert(op.newTitle, op.newText);
        break;
    case Kind::remove:
        notes.remove(op.title);
        break;
    }
    return notes;
}

// ------------------------------------------------------------ the op log

// Appends one JSON line per record and syncs it before returning, so a
// record the parent can read was written before the step it announces.
class OperationLog
{
public:
    explicit OperationLog(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
    {
    }
    ~OperationLog()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OperationLog(const OperationLog &) = delete;
    OperationLog &operator=(const OperationLog &) = delete;

    bool append(const QJsonObject &record) const
    {
        const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        qsizetype done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return ::fdatasync(m_fd) == 0;
    }

private:
    int m_fd = -1;
};

// What the parent reads back: the operations that completed, in order, the
// one cut short (announced, never finished), and a failure the child saw.
struct Replay
{
    QList<Operation> completed;
    std::optional<Operation> interrupted;
    std::optional<QString> childFailure;
};

Replay readLog(const QString &path)
{
    Replay replay;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return replay;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // A line the kill cut short was never synced, so its operation never
        // started.
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.isEmpty())
            continue;
        if (record.contains("failed")) {
            replay.childFailure = record.value("failed").toString();
        } else if (record.contains("done")) {
            if (replay.interrupted)
                replay.completed.append(*replay.interrupted);
            replay.interrupted.reset();
        } else if (const auto op = Operation::fromJson(record)) {
            replay.interrupted = op;
        }
    }
    return replay;
}

// ------------------------------------------------------------ the child

struct Paths
{
    QString notes;
    QString defaults;
    QString log;
};

// Text and titles carry the round and operation number, so every text the
// run writes is unique and every new title is free.
class Chooser
{
public:
    Chooser(quint64 seed, int round) : m_rng(seed), m_round(round) {}

    Operation next(const Notes &notes, int sequence)
    {
        const QString token = QStringLiteral("r%1-o%2").arg(m_round).arg(sequence);
        Operation op;
        const int count = int(notes.size());
        int roll = pick(0, 99);
        if (count < kFewNotes)
            roll = 0;
        else if (count > kManyNotes && roll < 50)
            roll = 95;
        if (roll < 15) {
            op.kind = Kind::create;
            op.title = freshTitle(token);
            op.newText = freshText(token);
            return op;
        }
        const QString title = notes.keys().at(pick(0, count - 1));
        const QString text = notes.value(title);
        if (roll < 35) {
            op.kind = Kind::update;
            op.answer = pick(0, 3) == 0;
            // Now and then the transform write makes a note that was not there.
            const bool creates = pick(0, 7) == 0;
            op.title = creates ? freshTitle(token) : title;
            if (!creates)
                op.oldText = text;
            op.newText = freshText(token);
            return op;
        }
        if (roll < 85) {
            // Most edits rename: a rename's hop is the shortest window of all.
            op.kind = Kind::edit;
            op.title = title;
            op.oldText = text;
            switch (pick(0, 5)) {
            case 0:  // the text only
                op.newTitle = title;
                op.newText = freshText(token);
                break;
            case 1:
            case 2:  // text and title
                op.newTitle = freshTitle(token);
                op.newText = freshText(token);
                break;
            case 3:
            case 4:  // the title only
                op.newTitle = freshTitle(token);
                op.newText = text;
                break;
            default:  // letter case only, with or without new text
                op.newTitle = title.front().isUpper() ? title.toLower() : title.toUpper();
                op.newText = pick(0, 1) ? text : freshText(token);
                break;
            }
            return op;
        }
        op.kind = Kind::remove;
        op.title = title;
        op.oldText = text;
        return op;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }

    QString freshTitle(const QString &token)
    {
        static const QStringList stems{QStringLiteral("Groceries"), QStringLiteral("Plans"),
                                       QStringLiteral("Café list"), QStringLiteral("Ideas"),
                                       QStringLiteral("Zürich trip")};
        return stems.at(pick(0, int(stems.size()) - 1)) + QLatin1Char(' ') + token;
    }

    // From a line to a few thousand units, sometimes with accents and a
    // character outside the Basic Multilingual Plane, always well within a
    // note's limits.
    QString freshText(const QString &token)
    {
        static const QStringList words{QStringLiteral("milk"), QStringLiteral("bread"), QStringLiteral("crème"),
                                       QStringLiteral("- [ ] call"), QStringLiteral("\n"), QStringLiteral("🙂"),
                                       QStringLiteral("naïve"), QStringLiteral("tomorrow")};
        QString text = QStringLiteral("text ") + token + QLatin1Char('\n');
        const int length = pick(0, 3) == 0 ? pick(2'000, 8'000) : pick(10, 600);
        while (text.size() < length)
            text += words.at(pick(0, int(words.size()) - 1)) + QLatin1Char(' ');
        return text;
    }

    std::mt19937_64 m_rng;
    int m_round;
};

// Thrown by a transform that meets another text than the one the child
// expects: the folder and the child's view of it disagree.
struct UnexpectedText : std::runtime_error
{
    UnexpectedText() : std::runtime_error("the note held another text than expected") {}
};

void perform(MemoryStore &store, const Operation &op, qint64 generation)
{
    switch (op.kind) {
    case Kind::create:
        store.saveNote(op.title, op.newText, std::optional<QString>(), generation, false);
        return;
    case Kind::update:
        store.updateNote(op.title, std::nullopt, generation, false, op.answer, {},
                         [&op](const std::optional<QString> &current) -> std::optional<QString> {
                             if (current != op.oldText)
                                 throw UnexpectedText();
                             return op.newText;
                         });
        return;
    case Kind::edit: {
        const MemoryStore::EditSaved saved = store.saveNote(
            op.newTitle, op.newText,
            std::optional<MemoryStore::Replacing>(
                MemoryStore::Replacing{op.title, MemoryFiles::contentHash(op.oldText.value_or(QString())), std::nullopt}),
            generation, false);
        // A half-done edit is reported, not thrown: here it is a failure.
        if (saved.renameError)
            throw *saved.renameError;
        if (op.renames() && !saved.renamed)
            throw std::runtime_error("the edit did not rename");
        if (saved.written != (op.oldText != op.newText))
            throw std::runtime_error("the edit reported its text write wrongly");
        return;
    }
    case Kind::remove:
        store.removeNote(op.title, std::nullopt, generation, false,
                         [&op](const QString &text) { return text == op.oldText; });
        return;
    }
}

// Where a child kills itself: right before or right after its `at`-th file
// step; `at` 0 leaves it to the parent's timer.
struct StepKill
{
    int at = 0;
    bool before = false;
};

// The default file steps, each counted, with SIGKILL at the chosen one.
MemoryFiles::detail::WriteSteps stepsKillingAt(StepKill kill)
{
    const auto counter = std::make_shared<int>(0);
    const auto counted = [kill, counter](auto step) {
        return [kill, counter, step](const QString &first, const auto &second) {
            const int number = ++*counter;
            if (number == kill.at && kill.before)
                ::raise(SIGKILL);
            const FileOps::Result result = step(first, second);
            if (number == kill.at)
                ::raise(SIGKILL);
            return result;
        };
    };
    MemoryFiles::detail::WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
    steps.writeNew = counted(steps.writeNew);
    steps.moveExclusive = counted(steps.moveExclusive);
    steps.exchange = counted(steps.exchange);
    steps.linkBackup = counted(steps.linkBackup);
    steps.replace = counted(steps.replace);
    return steps;
}

// The child's whole life: never returns. It tells the parent through
// `readyFd` once the store is open, then works until it is killed.
[[noreturn]] void runChild(const Paths &paths, Notes notes, quint64 seed, int round, StepKill kill, int readyFd)
{
    const MemoryFiles::detail::ScopedWriteSteps steps(stepsKillingAt(kill));
    FileUserDefaults defaults(paths.defaults);
    MemoryLocation location(paths.notes, &defaults);
    MemoryStore store(location);
    const qint64 generation = store.washGeneration();
    const OperationLog log(paths.log);
    Chooser chooser(seed, round);

    const char ready = 1;
    if (::write(readyFd, &ready, 1) != 1)
        ::_exit(kChildFailed);
    ::close(readyFd);

    for (int sequence = 0; sequence < kMostOperationsPerChild; ++sequence) {
        const Operation op = chooser.next(notes, sequence);
        if (!log.append(op.toJson(sequence)))
            ::_exit(kChildFailed);
        QString failure;
        try {
            perform(store, op, generation);
        } catch (const MemoryStoreError &error) {
            failure = QStringLiteral("%1: %2").arg(QString::fromUtf8(error.what()), error.description());
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!failure.isEmpty()) {
            (void)log.append({{"failed", QStringLiteral("%1 failed: %2").arg(op.describe(), failure)}});
            ::_exit(kChildFailed);
        }
        if (!log.append({{"done", sequence}}))
            ::_exit(kChildFailed);
        notes = applied(std::move(notes), op);
    }
    ::_exit(0);
}

// ------------------------------------------------------------ the audit

struct FolderState
{
    Notes notes;               // note files that read as text
    QStringList unreadable;    // note files that do not
    QStringList temporary;     // our temporary names
    QStringList other;         // anything else
};

FolderState readFolder(const QString &folder)
{
    FolderState state;
    const QFileInfoList items = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &item : items) {
        const QString name = item.fileName();
        if (MemoryFiles::isTemporaryName(name)) {
            state.temporary.append(name);
            continue;
        }
        const auto title = MemoryTitle::fromFileName(name);
        if (!title || !item.isFile() || item.isSymLink()) {
            state.other.append(name);
            continue;
        }
        QFile file(item.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            state.unreadable.append(name);
            continue;
        }
        const QByteArray bytes = file.readAll();
        const QString text = QString::fromUtf8(bytes);
        if (text.toUtf8() != bytes) {
            state.unreadable.append(name);
            continue;
        }
        state.notes.insert(*title, text);
    }
    return state;
}

QString listNotes(const Notes &notes)
{
    QStringList lines;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it)
        lines.append(QStringLiteral("  \"%1\": %2").arg(it.key(), it.value().section(QLatin1Char('\n'), 0, 0)));
    return lines.join(QLatin1Char('\n'));
}

QString describeJournal(const QList<MemoryJournal::Entry> &entries)
{
    QStringList lines;
    for (const auto &entry : entries)
        lines.append(QStringLiteral("  %1 %2 source=%3 staged=%4 original=%5 keep=%6 intended=%7 answer=%8")
                         .arg(MemoryJournal::Entry::kindName(entry.kind), entry.name, entry.source.value_or("-"),
                              entry.stagedHash ? entry.stagedHash->left(8) : QStringLiteral("-"),
                              entry.originalHash ? entry.originalHash->left(8) : QStringLiteral("-"),
                              entry.keep ? QString::number(*entry.keep) : QStringLiteral("-"),
                              entry.intended ? entry.intended->left(8) : QStringLiteral("-"),
                              entry.answer ? QString::number(*entry.answer) : QStringLiteral("-")));
    return lines.join(QLatin1Char('\n'));
}

// The states the notes may rightly be in when `op` was cut short.
QList<Notes> outcomes(const Notes &before, const std::optional<Operation> &op)
{
    if (!op)
        return {before};
    QList<Notes> states{before, applied(before, *op)};
    if (op->renames() && op->oldText != op->newText) {
        Notes textOnly = before;
        textOnly.insert(op->title, op->newText);
        states.append(textOnly);
    }
    return states;
}

// A side note recovery may make for `op`: named after one of its titles.
bool isSideNoteOf(const QString &title, const Operation &op)
{
    const auto base = collisionBase(title, kRecoveredSuffix);
    if (!base)
        return false;
    const QString key = MemoryTitle::key(*base);
    return key == MemoryTitle::key(op.title) || (op.kind == Kind::edit && key == MemoryTitle::key(op.newTitle));
}

// Nothing when `after` is a valid result of cutting `op` short after
// `before`; otherwise what is wrong.
std::optional<QString> judge(const Notes &before, const std::optional<Operation> &op, const Notes &after)
{
    QHash<QString, QString> holder;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (holder.contains(it.value()))
            return QStringLiteral("one text lives under \"%1\" and \"%2\"").arg(holder.value(it.value()), it.key());
        holder.insert(it.value(), it.key());
    }
    QStringList mismatches;
    for (const Notes &state : outcomes(before, op)) {
        QStringList wrong;
        for (auto it = state.cbegin(); it != state.cend(); ++it) {
            if (!after.contains(it.key()))
                wrong.append(QStringLiteral("\"%1\" is missing").arg(it.key()));
            else if (after.value(it.key()) != it.value())
                wrong.append(QStringLiteral("\"%1\" holds another text").arg(it.key()));
        }
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (state.contains(it.key()))
                continue;
            const bool side = op && op->writesText() && it.value() == op->newText && isSideNoteOf(it.key(), *op);
            if (!side)
                wrong.append(QStringLiteral("\"%1\" should not be there").arg(it.key()));
        }
        if (wrong.isEmpty())
            return std::nullopt;
        mismatches.append(wrong.join(QStringLiteral(", ")));
    }
    return QStringLiteral("matches no valid state: ") + mismatches.join(QStringLiteral(" | "));
}

quint64 chooseSeed()
{
    const QByteArray given = qgetenv(kSeedVariable);
    if (!given.isEmpty())
        return given.toULongLong();
    return std::random_device()() ^ (quint64(std::random_device()()) << 32);
}

struct Tally
{
    int rounds = 0;
    int kills = 0;
    int timedKills = 0;
    int stepKills = 0;
    int completed = 0;
    int cutShort = 0;
    int leftJournal = 0;
    int leftTemporary = 0;
    int sideNotes = 0;
    QMap<QString, int> cutByKind;
    QMap<QString, int> leftovers;  // which temporary files the kills left, by what they were
};

// What a temporary file left at a kill was, from its journal entry.
QString leftoverKind(const MemoryJournal::Entry &entry)
{
    if (entry.kind == MemoryJournal::Entry::Kind::RenameHop)
        return QStringLiteral("rename hop");
    if (entry.keep.value_or(false))
        return entry.stagedHash ? QStringLiteral("backup") : QStringLiteral("unverified backup");
    return entry.stagedHash ? QStringLiteral("verified staging") : QStringLiteral("unverified staging");
}

TEST(MemoryCrash, KilledWritesLeaveEveryTextWholeOnceAndSettled)
{
    // Every round forks: the rounds run where no earlier test left a thread
    // that could hold a lock across the fork (the child would wait on it for
    // ever before its store is open).
    if (!OruTest::inFreshRun(QLatin1String(kFreshRunVariable)))
        return;

    const quint64 seed = chooseSeed();
    std::cout << "[ seed     ] " << kSeedVariable << '=' << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));

    // On the ordinary temporary folder, a disk: the syncs between the steps of
    // a write are what give each step its share of the kills.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const Paths paths{root.filePath(QStringLiteral("Memory")), root.filePath(QStringLiteral("defaults.json")),
                      root.filePath(QStringLiteral("operations.log"))};
    ASSERT_TRUE(QDir().mkpath(paths.notes));

    std::mt19937_64 rng(seed);
    Notes notes;
    QSet<QString> written;  // every text any operation set out to write
    Tally tally;

    const auto covered = [&tally] {
        for (const char *kind : {"rename hop", "backup", "verified staging", "unverified staging"})
            if (tally.leftovers.value(QString::fromLatin1(kind)) < kEachLeftover)
                return false;
        return tally.timedKills >= kTimedKills && tally.stepKills >= kStepKills
            && tally.leftTemporary >= kKillsInsideWrites && tally.completed >= kCompleted;
    };
    while (!covered()) {
        ASSERT_LT(tally.rounds, kMostRounds) << "the kills did not land inside writes often enough";
        const int round = ++tally.rounds;
        SCOPED_TRACE(QStringLiteral("seed %1, round %2").arg(seed).arg(round).toStdString());
        QFile::remove(paths.log);
        const quint64 childSeed = rng();
        const int limit = kDelayMicros[std::uniform_int_distribution<int>(0, 2)(rng)];
        const int delay = std::uniform_int_distribution<int>(0, limit)(rng);
        StepKill stepKill;
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            stepKill.at = std::uniform_int_distribution<int>(1, kMostStepsBeforeKill)(rng);
            stepKill.before = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        }

        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const QString others = OruTest::threadsLeftAtFork();
        ASSERT_TRUE(others.isEmpty()) << "threads running at the fork: " << others.toStdString();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            runChild(paths, notes, childSeed, round, stepKill, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        // A child that never opens its store is a failure, not a hang.
        pollfd readyPoll{ready[0], POLLIN, 0};
        const bool started = ::poll(&readyPoll, 1, 60'000) == 1 && ::read(ready[0], &byte, 1) == 1;
        if (!started)
            ::kill(child, SIGKILL);
        ::close(ready[0]);
        int status = 0;
        bool killedItself = false;
        if (started && stepKill.at > 0) {
            // It dies at its step; a child that never gets there is stopped
            // after a while like any other.
            for (int waited = 0; waited < 1'000 && !killedItself; ++waited) {
                const pid_t ended = ::waitpid(child, &status, WNOHANG);
                ASSERT_NE(ended, -1);
                killedItself = ended == child;
                if (!killedItself) {
                    const timespec pause{0, 10'000'000};
                    ::nanosleep(&pause, nullptr);
                }
            }
        } else if (started) {
            const timespec pause{0, long(delay) * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (!killedItself) {
            ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        const Replay replay = readLog(paths.log);
        ASSERT_FALSE(replay.childFailure) << replay.childFailure->toStdString();
        ASSERT_TRUE(started && (WIFSIGNALED(status) ? WTERMSIG(status) == SIGKILL : WEXITSTATUS(status) == 0))
            << "the child ended on its own, status " << status;
        if (WIFSIGNALED(status)) {
            ++tally.kills;
            ++(killedItself ? tally.stepKills : tally.timedKills);
        }

        Notes expected = notes;
        for (const Operation &op : replay.completed) {
            written.insert(op.newText);
            expected = applied(expected, op);
        }
        tally.completed += int(replay.completed.size());
        if (replay.interrupted) {
            written.insert(replay.interrupted->newText);
            ++tally.cutShort;
            ++tally.cutByKind[QString::fromLatin1(kindName(replay.interrupted->kind))];
        }
        const QString cut = replay.interrupted ? replay.interrupted->describe() : QStringLiteral("between operations");

        // Before recovery.
        const FolderState killed = readFolder(paths.notes);
        QList<MemoryJournal::Entry> journal;
        {
            const FileUserDefaults defaults(paths.defaults);
            journal = MemoryJournal::load(&defaults);
        }
        const QString how = killedItself ? QStringLiteral("the child killed itself %1 file step %2")
                                                  .arg(stepKill.before ? "right before" : "right after")
                                                  .arg(stepKill.at)
                                         : QStringLiteral("the parent killed the child after %1 us").arg(delay);
        const QString scene = QStringLiteral("%1; cut short: %2\njournal at the kill:\n%3\nfolder at the kill: %4\n%5")
                                  .arg(how, cut, describeJournal(journal),
                                       (killed.temporary + killed.other + killed.unreadable).join(QStringLiteral(", ")),
                                       listNotes(killed.notes));
        if (!journal.isEmpty())
            ++tally.leftJournal;
        if (!killed.temporary.isEmpty())
            ++tally.leftTemporary;
        ASSERT_TRUE(killed.unreadable.isEmpty()) << "K1 " << scene.toStdString();
        for (auto it = killed.notes.cbegin(); it != killed.notes.cend(); ++it)
            ASSERT_TRUE(written.contains(it.value()))
                << "K1 \"" << it.key().toStdString() << "\" holds a text nobody wrote whole\n" << scene.toStdString();
        QSet<QString> named;
        for (const auto &entry : journal)
            named.insert(entry.name);
        for (const auto &entry : journal)
            if (killed.temporary.contains(entry.name))
                ++tally.leftovers[leftoverKind(entry)];
        for (const QString &name : killed.temporary)
            ASSERT_TRUE(named.contains(name)) << "K2 " << name.toStdString() << " is not in the journal\n"
                                              << scene.toStdString();

        // Recovery, as the next launch runs it.
        {
            FileUserDefaults defaults(paths.defaults);
            MemoryStore store(MemoryLocation(paths.notes, &defaults));
            store.replayJournal();
            ASSERT_TRUE(MemoryJournal::load(&defaults).isEmpty())
                << "R1 left in the journal:\n" << describeJournal(MemoryJournal::load(&defaults)).toStdString()
                << '\n' << scene.toStdString();
            // The store reads the folder as the audit below does, and finds
            // nothing it would have to leave out.
            const MemoryCatalog catalog = store.loadCatalog();
            Notes listed;
            for (const MemoryNote &note : catalog.notes)
                listed.insert(note.title, note.text);
            ASSERT_EQ(listed, readFolder(paths.notes).notes) << scene.toStdString();
            ASSERT_EQ(catalog.unlisted + catalog.omitted.size() + catalog.omittedUnnamed, 0) << scene.toStdString();
        }

        const FolderState settled = readFolder(paths.notes);
        ASSERT_TRUE(settled.temporary.isEmpty() && settled.other.isEmpty() && settled.unreadable.isEmpty())
            << "R2 left in the folder: "
            << (settled.temporary + settled.other + settled.unreadable).join(QStringLiteral(", ")).toStdString()
            << '\n' << scene.toStdString();
        const auto wrong = judge(expected, replay.interrupted, settled.notes);
        ASSERT_FALSE(wrong) << "R3-R6 " << wrong->toStdString() << "\nexpected before the cut:\n"
                            << listNotes(expected).toStdString() << "\nafter recovery:\n"
                            << listNotes(settled.notes).toStdString() << '\n' << scene.toStdString();
        for (auto it = settled.notes.cbegin(); it != settled.notes.cend(); ++it)
            if (!expected.contains(it.key()) && collisionBase(it.key(), kRecoveredSuffix))
                ++tally.sideNotes;
        notes = settled.notes;
    }

    std::cout << "[ crashes  ] " << tally.kills << " kills (" << tally.timedKills << " timed, " << tally.stepKills
              << " at a file step) in " << tally.rounds << " runs, " << tally.completed
              << " operations completed, " << tally.cutShort << " cut short (";
    for (auto it = tally.cutByKind.cbegin(); it != tally.cutByKind.cend(); ++it)
        std::cout << ' ' << it.key().toStdString() << ' ' << it.value();
    std::cout << " ); the kill left journal entries " << tally.leftJournal << " times, temporary files "
              << tally.leftTemporary << " times (";
    for (auto it = tally.leftovers.cbegin(); it != tally.leftovers.cend(); ++it)
        std::cout << ' ' << it.key().toStdString() << ' ' << it.value();
    std::cout << " ); recovery set " << tally.sideNotes << " texts aside" << std::endl;
}

// The judge itself, on hand-made states: it must refuse each way of losing,
// tearing or duplicating a text, and accept each valid state.
TEST(MemoryCrash, JudgeTellsValidStatesFromLostOrDuplicatedTexts)
{
    const Notes before{{"Plans", "old plans"}, {"Ideas", "ideas"}};
    Operation edit;
    edit.kind = Kind::edit;
    edit.title = "Plans";
    edit.newTitle = "Trips";
    edit.oldText = "old plans";
    edit.newText = "new plans";
    Operation remove;
    remove.kind = Kind::remove;
    remove.title = "Ideas";
    remove.oldText = "ideas";
    Operation rename = edit;
    rename.newText = "old plans";

    struct Case
    {
        const char *name;
        std::optional<Operation> op;
        Notes after;
        bool valid;
    };
    const QList<Case> cases{
        {"nothing in flight, unchanged", std::nullopt, before, true},
        {"nothing in flight, a note lost", std::nullopt, {{"Plans", "old plans"}}, false},
        {"edit not begun", edit, before, true},
        {"edit done", edit, {{"Trips", "new plans"}, {"Ideas", "ideas"}}, true},
        {"edit's text landed, rename not", edit, {{"Plans", "new plans"}, {"Ideas", "ideas"}}, true},
        {"edit's new text set aside", edit, {{"Plans", "old plans"}, {"Plans (recovered)", "new plans"}, {"Ideas", "ideas"}}, true},
        {"edit's new text set aside under a numbered name", edit,
         {{"Plans", "old plans"}, {"Trips (recovered) 2", "new plans"}, {"Ideas", "ideas"}}, true},
        {"edit's old text under the new title", edit, {{"Trips", "old plans"}, {"Ideas", "ideas"}}, false},
        {"edit lost both texts", edit, {{"Ideas", "ideas"}}, false},
        {"edit's text twice", edit, {{"Trips", "new plans"}, {"Plans (recovered)", "new plans"}, {"Ideas", "ideas"}}, false},
        {"old text set aside", edit, {{"Trips", "new plans"}, {"Plans (recovered)", "old plans"}, {"Ideas", "ideas"}}, false},
        {"side note of another title", edit, {{"Plans", "old plans"}, {"Ideas (recovered)", "new plans"}, {"Ideas", "ideas"}}, false},
        {"torn text", edit, {{"Plans", "new pl"}, {"Ideas", "ideas"}}, false},
        {"other note changed", edit, {{"Plans", "old plans"}, {"Ideas", "new plans"}}, false},
        {"rename under both names", rename, {{"Plans", "old plans"}, {"Trips", "old plans"}, {"Ideas", "ideas"}}, false},
        {"rename done", rename, {{"Trips", "old plans"}, {"Ideas", "ideas"}}, true},
        {"rename's text set aside", rename, {{"Plans (recovered)", "old plans"}, {"Ideas", "ideas"}}, false},
        {"delete done", remove, {{"Plans", "old plans"}}, true},
        {"delete not begun", remove, before, true},
        {"deleted text comes back aside", remove, {{"Plans", "old plans"}, {"Ideas (recovered)", "ideas"}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(!judge(before, c.op, c.after).has_value(), c.valid) << c.name;
}

} // namespace

}  // namespace MemoryCrashTests
