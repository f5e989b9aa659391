#include "oru/Brain/BrainAudioSupport.h"

#include "oru/Platform/UserDefaults.h"

#include <QHash>

#include <mutex>

namespace BrainAudioSupport {

Availability availability(const UserDefaults *defaults)
{
    const UserDefaults &settings = defaults ? *defaults : UserDefaults::standard();
    if (!settings.boolOr(QString::fromLatin1(kSettingKey), false))
        return Availability::disabled;
    // The local speech model is not part of this program yet.
    return Availability::modelMissing;
}

} // namespace BrainAudioSupport

namespace BrainAudioRuns {
namespace {

struct Waiting
{
    std::mutex lock;
    QHash<QString, QList<BrainPendingRecording>> recordings;
};

Waiting &waitingTable()
{
    static Waiting table;
    return table;
}

} // namespace

void start(const QString &connectionKey, const QList<BrainPendingRecording> &recordings)
{
    Waiting &table = waitingTable();
    std::lock_guard guard(table.lock);
    if (recordings.isEmpty())
        table.recordings.remove(connectionKey);
    else
        table.recordings.insert(connectionKey, recordings);
}

QList<BrainPendingRecording> waiting(const QString &connectionKey)
{
    Waiting &table = waitingTable();
    std::lock_guard guard(table.lock);
    return table.recordings.value(connectionKey);
}

void drop(const QString &connectionKey)
{
    Waiting &table = waitingTable();
    std::lock_guard guard(table.lock);
    table.recordings.remove(connectionKey);
}

void dropAll()
{
    Waiting &table = waitingTable();
    std::lock_guard guard(table.lock);
    table.recordings.clear();
}

} // namespace BrainAudioRuns
