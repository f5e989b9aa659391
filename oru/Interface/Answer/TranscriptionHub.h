#pragma once
// Picks up a conversation's cloud transcriptions of attached audio and video
// when its chat window opens: transcripts already fetched are handed over at
// once, the others are polled (one poll per job), each result becomes a
// transcript document for the window, and each failure becomes a note. A
// transcribed file that came through the shared inbox is settled there too.
//
// A transcript handed to the window is recorded as delivered and its job
// forgotten only when the window's receipt says it was saved; a cancelled
// save keeps the job collected and its transcript cached, so the next opening
// of the chat offers it again. While a window holds a transcript unanswered,
// reopening does not hand the same one over twice.
//
// One process-wide instance (shared()), main thread only.
#include "oru/Chat/TranscriptionJob.h"
#include "oru/Context/DocumentText.h"
#include "oru/Platform/Async.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <exception>

class TranscriptionHub
{
public:
    // The body of a transcript document keeps this many characters.
    static constexpr int kBodyCharacters = 60000;
    // A job is polled until 48 hours after it started.
    static constexpr qint64 kPollSeconds = 172800;

    // The installed hub; without one a hub made on first use.
    static TranscriptionHub &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(TranscriptionHub *hub);
    TranscriptionHub() = default;

    // The chat window, right after it registered with the tray.
    void resumeConversationJobs(const QUuid &conversation);
    // The deleting clean-up: cancels the polls of the conversation's jobs
    // (the jobs stay in the store).
    void cancelConversationJobs(const QUuid &conversation);
    // The wash: cancels every poll, then clears the transcription store.
    void cancelAll();

    // "Couldn’t read <name>" followed by the reason for the error.
    static QString failureNote(const QString &name, const std::exception_ptr &error);
    // "Couldn’t read <name>: no speech was recognized."
    static QString noSpeechNote(const QString &name);

    // A transcript for a job: its document to the window, or the no-speech
    // note when it is empty after trimming.
    void deliverTranscript(const QString &text, const TranscriptionJob &job);
    // The no-speech path for a job.
    void reportNoSpeech(const TranscriptionJob &job);
    // The document a transcript becomes (a new id each time).
    static DocumentText::Doc transcriptDocument(const QString &trimmedText, const TranscriptionJob &job);
    // Whether a job's source counts as a video.
    static bool isVideo(const TranscriptionJob &job);

    bool isPolling(const QString &jobKey) const { return m_polls.contains(jobKey); }
    int pollCount() const { return int(m_polls.size()); }
    bool isAwaitingSave(const QString &jobKey) const { return m_awaitingSave.contains(jobKey); }

private:
    struct Poll
    {
        quint64 serial = 0;
        CancelSource cancel;
    };
    void startPoll(const TranscriptionJob &job);
    static QCoro::Task<void> runPoll(TranscriptionJob job, quint64 serial, CancelToken token);
    void pollEnded(const QString &jobKey, quint64 serial);
    void pollFailed(const TranscriptionJob &job, const std::exception_ptr &error);
    void saveAnswered(const QString &jobKey, quint64 generation, bool saved);

    QHash<QString, Poll> m_polls;
    quint64 m_serial = 0;
    QSet<QString> m_awaitingSave; // handed to a window, no answer yet
    quint64 m_generation = 0;     // bumped by cancelAll: older answers are ignored
};
