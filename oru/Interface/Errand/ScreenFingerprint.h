#pragma once
// The fingerprint of the latest screen state in one errand's transcript, for
// the repeat guard: a screen call is only a repeat when the screen also looks
// the same.
//
// A transcript grows at its end, so the fingerprint is kept as the walk left
// it (the tool names of the latest assistant message's calls and the last
// fingerprint) and each call reads only the messages added since. The walk
// starts over when the transcript no longer continues what was read: it got
// shorter, or the last message read or the first one changed (a withdrawn
// follow-up, another errand's transcript).
//
// One instance per errand; not thread-safe (the runner asks on the interface
// thread).
#include "oru/Client/TaskMessage.h"
#include "oru/Errands/Runtime/TaskResultRecording.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class ScreenFingerprint
{
public:
    // The first 16 hex digits of the SHA-256 of the latest qualifying screen
    // state; none when there is none.
    std::optional<QString> operator()(const QList<TaskMessage> &transcript);

    // How many messages were read since this instance was made (for tests
    // and the benchmark: a call after one appended message reads one).
    qsizetype messagesRead() const { return m_messagesRead; }

    // The maker the runtime's runners take: a fresh fingerprint per errand.
    static TaskRecording::ScreenFingerprinterMaker maker();

private:
    bool continues(const QList<TaskMessage> &transcript) const;
    void restart();
    void read(const TaskMessage &message);

    QHash<QString, QString> m_toolOfCall;
    std::optional<QString> m_fingerprint;
    qsizetype m_seen = 0;
    std::optional<TaskMessage> m_first;
    std::optional<TaskMessage> m_last;
    qsizetype m_messagesRead = 0;
};
