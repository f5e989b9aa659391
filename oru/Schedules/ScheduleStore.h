#pragma once
// Every schedule and every scheduled run in flight, kept in one small file
// ("Schedules/schedules.json" in the program's application data) and
// published as two observed lists. Interface thread only; reads and writes
// happen synchronously (the file holds a few schedules).
//
// Every change rewrites the whole file atomically and only then changes the
// lists, so a failed write leaves memory and disk as they were.
//
// What a file it cannot read fully costs: nothing. A schedule that does not
// read is kept as it was and written back with the others; whenever part of
// a file could not be read, a copy of that file is kept beside it first. A
// file written by a later version is never overwritten: the store shows no
// schedules and refuses every change until that version is back. A file that
// holds more than the limit of schedules keeps them all; only the first
// twenty run (the others show as not running until some are deleted).
#include "oru/Schedules/ScheduleCoding.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ScheduleStore : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLimit = 20;

    // The store over `file`, loaded at once (nothing is written).
    explicit ScheduleStore(QString file, QObject *parent = nullptr);

    // "<application data>/Schedules/schedules.json".
    static QString defaultFile();
    // Reads a file; never fails (a missing or unreadable file reads empty).
    static ScheduleCoding::Contents load(const QString &file);

    const QString &file() const { return m_file; }
    QString folder() const;

    const QList<Schedule> &schedules() const { return m_schedules; }
    const QList<PendingRun> &pending() const { return m_pending; }
    // The schedules that may run: the first twenty.
    QList<Schedule> runnable() const { return m_schedules.mid(0, kLimit); }
    // Whether the schedule stands past the first twenty and so does not run.
    bool isBeyondLimit(const QUuid &id) const;
    // The file was written by a later version: nothing is shown or written.
    bool isNewerFile() const { return m_newerFile; }
    // Nothing may be written: a later version's file, or an unreadable one
    // of which no copy could be kept.
    bool isReadOnly() const { return m_readOnly; }
    // Where the copy of a file that did not read fully went (empty: none).
    const QString &keptCopy() const { return m_keptCopy; }

    // Observed assignment: an equal list changes nothing and tells nobody.
    // Never writes the file.
    void setSchedules(const QList<Schedule> &schedules);
    void setPending(const QList<PendingRun> &pending);

    // Writes the file, then publishes both lists; none keeps the current
    // pending runs. False (and nothing changed) when it could not write.
    bool write(const QList<Schedule> &schedules, const std::optional<QList<PendingRun>> &pending = std::nullopt);
    // Validates, adds (at the end) or replaces (in place) by id, writes. None
    // on success, else the sentence for the person.
    std::optional<QString> save(const Schedule &schedule);
    bool update(const QUuid &id, const std::function<void(Schedule &)> &change);
    // Removes the schedule and its pending runs (an unknown id still writes).
    bool remove(const QUuid &id);
    // A run started: the schedule records it and the run joins the pending
    // list (replacing any other run of the conversation). False, nothing
    // written, when the schedule is gone.
    bool claim(const PendingRun &run, const std::function<void(Schedule &)> &change);
    // How a run went. A final outcome already stored is never overwritten;
    // "waiting" marks the pending run told, any other outcome removes it.
    bool settle(const QUuid &conversationId, const QUuid &scheduleId, Schedule::Run::Outcome outcome);
    // A waiting run is open again (its errand runs on).
    bool reopen(const QUuid &conversationId);

    // The wash of local data: both lists empty (observed, no write) and the
    // schedules folder gone with everything in it, whatever version wrote
    // it. True when the folder is gone.
    bool wash();

    bool ownsConversation(const QUuid &conversationId) const;
    static bool isWaiting(const Schedule &schedule, const QUuid &conversationId);
    std::optional<Schedule> schedule(const QUuid &id) const;

    // The sentence a change gets while a later version's file is in place.
    static const QString &newerFileText();

signals:
    void schedulesChanged();
    void pendingChanged();

private:
    QString m_file;
    QList<Schedule> m_schedules;
    QList<PendingRun> m_pending;
    QList<Json::Value> m_unread;
    QString m_keptCopy;
    bool m_newerFile = false;
    bool m_readOnly = false;
};
