#pragma once
// Access to the phone-side data (health, home accessories, alarms) as a
// paired phone reports it. This desktop holds none of that data itself: the
// families reach it only through a source a phone supplies, and the sources
// kept in memory here stand in for one in tests.
//
// A phone reports its authorization as a word. Only the words we know open
// the data; any other word (a newer phone's state, a damaged message) counts
// as denied, never as granted.
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"

#include <QString>

#include <mutex>

namespace TaskPhoneAccess {

// "notDetermined" gives undetermined, "authorized" granted, "limited"
// limited; "denied", "restricted" and every other word denied.
TaskDeviceAccess fromReported(const QString &reported);

} // namespace TaskPhoneAccess

// The access of a phone-side source kept in memory: the word the phone
// reports, and the word the person answers with when asked (empty: nobody
// answers). Any thread.
class TaskPhoneAccessState
{
public:
    explicit TaskPhoneAccessState(QString reported = QStringLiteral("authorized"),
                                  QString answer = QStringLiteral("authorized"));

    TaskDeviceAccess access() const;
    // While undetermined, asks once: the answer becomes the reported word.
    // Returns the access afterwards. Throws Cancelled when `cancel` is.
    TaskDeviceAccess request(const CancelToken &cancel);
    void report(const QString &reported);
    void setAnswer(const QString &answer);
    int timesAsked() const;

private:
    mutable std::mutex m_lock;
    QString m_reported;
    QString m_answer;
    int m_asked = 0;
};
