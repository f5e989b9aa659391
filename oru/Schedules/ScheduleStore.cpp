/*
 * Keeps the schedules and the runs in flight in memory and mirrors them in one JSON file. The
 * constructor reads the file; after that each change edits copies of the lists and hands them to
 * write, which replaces the file first and only then the lists in memory, so a failed write leaves
 * memory as it was. Schedules that did not read travel along in m_unread and are written back each
 * time. While m_readOnly is set write refuses everything, and only wash lifts that.
 */
#include "oru/Schedules/ScheduleStore.h"

#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

const QLoggingCategory &lcStore()
{
    return ORU_LOG_APP("schedules");
}

// Keeps what did not read beside the file, before anything can replace it,
// named by its content: the same unread part met at every launch is kept
// once.
QString keepCopy(const QString &file, const QByteArray &bytes)
{
    // Sixteen hex digits are the first 8 bytes of the hash. Equal bytes give an equal name, which
    // is how the exists test below recognises a copy already made.
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
    const QString copy = file + QStringLiteral(".unread-") + QString::fromLatin1(digest);
    if (QFileInfo::exists(copy))
        return copy;
    // An empty result means there is no copy; the constructor relies on that to decide whether the
    // file may be replaced.
    if (const FileOps::Result made = PrivateFiles::makeFolder(QFileInfo(file).absolutePath()); !made)
        return {};
    const FileOps::Result written = FileOps::writeAtomically(copy, bytes, PrivateFiles::kFileMode);
    if (!written) {
        qCWarning(lcStore()) << "could not keep a copy of what did not read:" << written.message;
        return {};
    }
    return copy;
}

} // namespace

ScheduleStore::ScheduleStore(QString file, QObject *parent) : QObject(parent), m_file(std::move(file))
{
    QFile reading(m_file);
    QByteArray bytes;
    if (reading.open(QIODevice::ReadOnly))
        bytes = reading.readAll();
    // Nothing was read and no file is there: the store starts empty and can be written.
    if (bytes.isEmpty() && !reading.exists())
        return;
    ScheduleCoding::Contents contents = ScheduleCoding::decode(bytes);
    if (contents.state == ScheduleCoding::Contents::State::newer) {
        qCWarning(lcStore()) << "the schedules file comes from a later version (" << contents.version
                             << ") - it is left untouched and no schedule runs";
        // Two flags with two jobs: m_readOnly stops write, and m_newerFile lets save explain why
        // with its own text.
        m_newerFile = true;
        m_readOnly = true;
        return;
    }
    if (contents.lostSomething()) {
        qCWarning(lcStore()) << "part of the schedules file did not read:" << contents.unreadSchedules.size()
                             << "schedules," << contents.unreadPending << "runs"
                             << (contents.state == ScheduleCoding::Contents::State::unreadable ? "(the whole file)"
                                                                                              : "");
        // A file that did not read at all is kept whole; otherwise the
        // schedules that did not read (the runs' records are not worth it).
        QByteArray unread = bytes;
        // With two unread schedules the copy is a JSON array of those two. When only pending
        // entries failed, the list is empty and the copy holds the whole file.
        if (contents.state != ScheduleCoding::Contents::State::unreadable && !contents.unreadSchedules.isEmpty()) {
            Json::Value list = Json::Value::array();
            for (const Json::Value &schedule : std::as_const(contents.unreadSchedules))
                list.push_back(schedule);
            unread = Json::write(list);
        }
        m_keptCopy = keepCopy(m_file, unread);
        // Without a copy the file may not be replaced: everything in it is
        // all there is.
        if (m_keptCopy.isEmpty() && contents.state == ScheduleCoding::Contents::State::unreadable)
            m_readOnly = true;
    }
    m_schedules = contents.schedules;
    m_pending = contents.pending.value_or(QList<PendingRun>{});
    // Handed to encode on every write; without this the first save would drop these schedules from
    // the file.
    m_unread = contents.unreadSchedules;
}

QString ScheduleStore::defaultFile()
{
    return QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("Schedules/schedules.json"));
}

// Reads a file without making a store: no copy is kept and nothing is logged here. A file that
// cannot be opened gives default Contents, whose state is empty.
ScheduleCoding::Contents ScheduleStore::load(const QString &file)
{
    QFile reading(file);
    if (!reading.open(QIODevice::ReadOnly))
        return {};
    return ScheduleCoding::decode(reading.readAll());
}

QString ScheduleStore::folder() const
{
    return QFileInfo(m_file).absolutePath();
}

// Position in the list decides: the schedule at index kLimit is the first one beyond. Such entries
// can come from the file, because the constructor does not shorten the list and save turns away
// only new ones. An unknown id counts as within the limit.
bool ScheduleStore::isBeyondLimit(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_schedules.size(); ++i)
        if (m_schedules.at(i).id == id)
            return i >= kLimit;
    return false;
}

void ScheduleStore::setSchedules(const QList<Schedule> &schedules)
{
    // An equal list emits nothing, so a write that changes only the runs does not announce the
    // schedules.
    if (schedules == m_schedules)
        return;
    m_schedules = schedules;
    emit schedulesChanged();
}

void ScheduleStore::setPending(const QList<PendingRun> &pending)
{
    if (pending == m_pending)
        return;
    m_pending = pending;
    emit pendingChanged();
}

bool ScheduleStore::write(const QList<Schedule> &schedules, const std::optional<QList<PendingRun>> &pending)
{
    assertMainThread("ScheduleStore::write");
    if (m_readOnly)
        return false;
    // Leaving `pending` out keeps the current runs; an empty list, by contrast, clears them.
    const QList<PendingRun> runs = pending.value_or(m_pending);
    if (const FileOps::Result made = PrivateFiles::makeFolder(folder()); !made) {
        qCWarning(lcStore()) << "cannot make the schedules folder:" << made.message;
        return false;
    }
    QByteArray bytes;
    try {
        bytes = ScheduleCoding::encode(schedules, runs, m_unread);
    } catch (const std::exception &error) {
        qCWarning(lcStore()) << "cannot encode the schedules:" << error.what();
        return false;
    }
    if (const FileOps::Result written = FileOps::writeAtomically(m_file, bytes, PrivateFiles::kFileMode); !written) {
        qCWarning(lcStore()) << "cannot write the schedules file:" << written.message;
        return false;
    }
    // Reached only once the file is in place. The signals come one after the other, so a slot
    // called directly by schedulesChanged still sees the old pending list.
    setSchedules(schedules);
    setPending(runs);
    return true;
}

// Returns the text to show on failure and nothing on success. The schedule's own problem is
// reported first, then the state of the file, then the limit.
std::optional<QString> ScheduleStore::save(const Schedule &schedule)
{
    if (const std::optional<QString> problem = schedule.problem())
        return problem;
    if (m_newerFile)
        return newerFileText();
    if (m_readOnly)
        return TaskScheduleSeams::notSavedMessage();
    QList<Schedule> list = m_schedules;
    const auto found = std::find_if(list.begin(), list.end(), [&](const Schedule &s) { return s.id == schedule.id; });
    // The limit applies to new ids only. A known id is replaced at its place, so a full list can
    // still be edited and the order that isBeyondLimit depends on stays the same.
    if (found == list.end()) {
        if (list.size() >= kLimit)
            return TaskScheduleSeams::fullMessage();
        list.append(schedule);
    } else {
        *found = schedule;
    }
    if (!write(list))
        return TaskScheduleSeams::notSavedMessage();
    return std::nullopt;
}

bool ScheduleStore::update(const QUuid &id, const std::function<void(Schedule &)> &change)
{
    QList<Schedule> list = m_schedules;
    const auto found = std::find_if(list.begin(), list.end(), [&](const Schedule &s) { return s.id == id; });
    if (found == list.end())
        return false;
    // Works on the copy, so the change is lost if the write fails. False therefore means either an
    // unknown id or a failed write.
    change(*found);
    return write(list);
}

// Takes the schedule's runs in flight with it, in the same write. An unknown id is no error: the
// result is that of the write.
bool ScheduleStore::remove(const QUuid &id)
{
    QList<Schedule> list = m_schedules;
    list.removeIf([&](const Schedule &s) { return s.id == id; });
    QList<PendingRun> runs = m_pending;
    runs.removeIf([&](const PendingRun &r) { return r.scheduleId == id; });
    return write(list, runs);
}

// Marks a run as begun: the change to the schedule and the pending record go into one write, so
// the file does not show one without the other. False means the run was not recorded, because the
// schedule is gone or the write failed.
bool ScheduleStore::claim(const PendingRun &run, const std::function<void(Schedule &)> &change)
{
    QList<Schedule> list = m_schedules;
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const Schedule &s) { return s.id == run.scheduleId; });
    if (found == list.end())
        return false;
    change(*found);
    QList<PendingRun> runs = m_pending;
    // Keeps one record per conversation: claiming the same conversation again replaces its record
    // and resets `told` to what `run` carries.
    runs.removeIf([&](const PendingRun &r) { return r.conversationId == run.conversationId; });
    runs.append(run);
    return write(list, runs);
}

bool ScheduleStore::settle(const QUuid &conversationId, const QUuid &scheduleId, Schedule::Run::Outcome outcome)
{
    using Outcome = Schedule::Run::Outcome;
    QList<Schedule> list = m_schedules;
    for (Schedule &schedule : list) {
        // The conversation must still be that of the last run; a late result of an older run must
        // not overwrite the newer one.
        if (schedule.id != scheduleId || !schedule.lastRun || schedule.lastRun->conversationId != conversationId)
            continue;
        // An open or waiting outcome may still change; done, stopped and missed are final here. A
        // run that went to waiting can become done, but one marked stopped stays stopped.
        if (!schedule.lastRun->outcome || *schedule.lastRun->outcome == Outcome::waiting)
            schedule.lastRun->outcome = outcome;
    }
    QList<PendingRun> runs = m_pending;
    // A waiting run is not over: its record stays and is marked as told. Any other outcome removes
    // the record, even if no schedule matched above.
    if (outcome == Outcome::waiting) {
        for (PendingRun &run : runs)
            if (run.conversationId == conversationId)
                run.told = true;
    } else {
        runs.removeIf([&](const PendingRun &r) { return r.conversationId == conversationId; });
    }
    return write(list, runs);
}

// Undoes a settle with waiting, for a run that goes on: the outcome is open again and `told` is
// false, so a later settle can set a new outcome. Schedules whose last run is not waiting in this
// conversation are left alone.
bool ScheduleStore::reopen(const QUuid &conversationId)
{
    QList<Schedule> list = m_schedules;
    for (Schedule &schedule : list)
        if (isWaiting(schedule, conversationId))
            schedule.lastRun->outcome = std::nullopt;
    QList<PendingRun> runs = m_pending;
    for (PendingRun &run : runs)
        if (run.conversationId == conversationId)
            run.told = false;
    return write(list, runs);
}

bool ScheduleStore::wash()
{
    assertMainThread("ScheduleStore::wash");
    // Memory is emptied before the files go. If the removal fails, the lists stay empty and the
    // read-only flags stay as they were.
    setSchedules({});
    setPending({});
    m_unread.clear();
    // The whole folder goes, and with it the ".unread-" copies that keepCopy puts beside the file.
    const FileOps::Result removed = FileOps::removeRecursively(folder());
    if (!removed) {
        qCWarning(lcStore()) << "the schedules folder did not go:" << removed.message;
        return false;
    }
    // Whatever stood in the folder is gone: the next change writes afresh.
    m_newerFile = false;
    m_readOnly = false;
    m_keptCopy.clear();
    return true;
}

// True while a run is unfinished: it has a pending record, or it is some schedule's last run with
// no outcome yet. A waiting run still counts through its pending record; once settled as done it
// has neither.
bool ScheduleStore::ownsConversation(const QUuid &conversationId) const
{
    if (std::any_of(m_pending.cbegin(), m_pending.cend(),
                    [&](const PendingRun &r) { return r.conversationId == conversationId; }))
        return true;
    return std::any_of(m_schedules.cbegin(), m_schedules.cend(), [&](const Schedule &s) {
        return s.lastRun && s.lastRun->conversationId == conversationId && !s.lastRun->outcome;
    });
}

bool ScheduleStore::isWaiting(const Schedule &schedule, const QUuid &conversationId)
{
    // An outcome that is not set compares unequal to waiting, so a run still in progress gives
    // false.
    return schedule.lastRun && schedule.lastRun->conversationId == conversationId &&
           schedule.lastRun->outcome == Schedule::Run::Outcome::waiting;
}

// Hands out a copy; changing it does nothing to the store until it goes through save.
std::optional<Schedule> ScheduleStore::schedule(const QUuid &id) const
{
    for (const Schedule &schedule : m_schedules)
        if (schedule.id == id)
            return schedule;
    return std::nullopt;
}

const QString &ScheduleStore::newerFileText()
{
    static const QString text =
        QStringLiteral("Your schedules were saved by a newer version of O.ru. Open that version to change them.");
    return text;
}
