/*
 * Turns a conversation's stored transcription jobs into documents or notes for its chat window.
 * Resuming splits the jobs into those handed over from the cache and those given a polling
 * coroutine, which comes back to the shared hub with text or an exception. A transcript with text
 * goes to the tray together with a callback, and its job is discarded once that callback reports a
 * save. m_polls and m_awaitingSave, both keyed by the job key, keep the same work from running
 * twice, while a serial and a generation tell late answers from current ones.
 */
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Client/OruAPI.h"
#include "oru/Interface/Answer/SharedInbox.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Platform/Log.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

// The job and token are taken by value because the coroutine's frame must own them across the
// co_await, after the caller's references are gone.
QCoro::Task<void> TranscriptionHub::runPoll(TranscriptionJob job, quint64 serial, CancelToken token)
{
    const QString key = job.key();
    // Counted from the job's start and not from now, so reopening the chat does not extend it: a
    // job started Monday 10:00 has its deadline Wednesday 10:00, however often its poll is
    // restarted.
    const QDateTime deadline = job.startedAt.addSecs(TranscriptionHub::kPollSeconds);
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        text = co_await AttachmentTranscription::pollUntilDone(job.jobId.value_or(QString()), key, deadline, token);
    } catch (...) {
        failure = std::current_exception();
    }
    // Looked up only after the wait, so the result goes to whichever hub is installed by then.
    TranscriptionHub &hub = TranscriptionHub::shared();
    // A cancel can show as the token's flag or as a Cancelled exception. Both must end quietly,
    // since pollFailed() would post a note and remove the job.
    bool cancelled = token.isCancelled();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled &) {
            cancelled = true;
        } catch (...) {
        }
    }
    // With neither text nor a failure nothing is reported and the hub leaves the job alone, so a
    // later opening can poll it again.
    if (!cancelled) {
        if (text)
            hub.deliverTranscript(*text, job);
        else if (failure)
            hub.pollFailed(job, failure);
    }
    hub.pollEnded(key, serial);
}

namespace {

// The number of user-perceived characters and the first `limit` of them.
std::pair<qint64, QString> graphemePrefix(const QString &text, qint64 limit)
{
    // Cutting at a grapheme boundary keeps surrogate pairs and combining marks whole. The loop
    // runs on past the limit to get the full count: "abc" with limit 2 gives {3, "ab"}, while "ab"
    // gives {2, "ab"} uncut.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    qsizetype cut = text.size();
    while (finder.toNextBoundary() != -1) {
        ++count;
        if (count == limit)
            cut = finder.position();
    }
    return {count, count > limit ? text.left(cut) : text};
}

} // namespace

TranscriptionHub &TranscriptionHub::shared()
{
    return ServiceSlot<TranscriptionHub>::get([] { return new TranscriptionHub(); });
}

void TranscriptionHub::install(TranscriptionHub *hub)
{
    ServiceSlot<TranscriptionHub>::install(hub);
}

QString TranscriptionHub::noSpeechNote(const QString &name)
{
    return QStringLiteral("Couldn’t read ") + name + QStringLiteral(": ") + QStringLiteral("no speech was recognized.");
}

QString TranscriptionHub::failureNote(const QString &name, const std::exception_ptr &error)
{
    // Rethrowing recovers the concrete type behind the pointer. Two causes have a sentence of
    // their own; other errors, other kinds of these two and a null pointer fall through to the
    // general sentence at the end.
    const QString head = QStringLiteral("Couldn’t read ") + name;
    try {
        // std::rethrow_exception must not be given a null pointer.
        if (error)
            std::rethrow_exception(error);
    } catch (const AttachmentTranscription::FailureError &failure) {
        if (failure.failure() == AttachmentTranscription::Failure::gone)
            return head + QStringLiteral(": that transcription expired — attach the file again to start it over.");
    } catch (const OruAPI::APIError &apiError) {
        if (apiError.kind() == OruAPI::APIError::Kind::quotaExhausted)
            return head + QStringLiteral(": out of credits — top up to transcribe audio.");
    } catch (...) {
    }
    return head + QStringLiteral(": O.ru couldn’t transcribe this audio.");
}

bool TranscriptionHub::isVideo(const TranscriptionJob &job)
{
    // A flag recorded with the job wins; the suffix of the name, "mp4" for "talk.mp4", is
    // consulted only when there is none.
    if (job.fromVideo)
        return *job.fromVideo;
    return DocumentText::looksLikeVideo(std::nullopt, QFileInfo(job.name).suffix());
}

DocumentText::Doc TranscriptionHub::transcriptDocument(const QString &trimmedText, const TranscriptionJob &job)
{
    const bool video = isVideo(job);
    const auto [characters, body] = graphemePrefix(trimmedText, kBodyCharacters);
    DocumentText::Doc doc;
    doc.id = QUuid::createUuid();
    doc.name = job.name;
    doc.body = body;
    // Both sizes describe the whole transcript, not the shortened body: 70000 characters give a
    // body of 60000 and originalChars of 70000.
    doc.originalChars = characters;
    doc.byteSize = trimmedText.toUtf8().size();
    doc.title = std::nullopt;
    doc.metadata = video ? QStringLiteral("video transcript") : QStringLiteral("transcript");
    doc.pages = {};
    // Ties the document to its job. The tray reads it too: losing a held document that has a key
    // sets no overflow mark.
    doc.transcriptionKey = job.key();
    if (video)
        doc.qualifier = QStringLiteral("Speech from ") + job.name + QStringLiteral(", the picture was not read");
    return doc;
}

void TranscriptionHub::resumeConversationJobs(const QUuid &conversation)
{
    assertMainThread("TranscriptionHub::resumeConversationJobs");
    QList<TranscriptionJob> jobs;
    // A job without a jobId has nothing to poll with and is passed over.
    for (const TranscriptionJob &job : TranscriptionJob::loadAll())
        if (job.conversationID == conversation && job.jobId)
            jobs.append(job);
    // Oldest first, so transcripts from the cache reach the window in the order their jobs began;
    // equal times keep the loaded order.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const TranscriptionJob &a, const TranscriptionJob &b) { return a.startedAt < b.startedAt; });
    for (const TranscriptionJob &job : jobs) {
        const QString key = job.key();
        // Already with a window that has not answered yet: not twice.
        if (m_awaitingSave.contains(key))
            continue;
        // A collected job whose cached text cannot be read falls through to a poll instead of
        // being skipped.
        if (job.collected) {
            if (const std::optional<QString> text = AttachmentTranscription::readCachedText(key)) {
                deliverTranscript(*text, job);
                continue;
            }
        }
        if (m_polls.contains(key))
            continue;
        startPoll(job);
    }
}

void TranscriptionHub::startPoll(const TranscriptionJob &job)
{
    Poll poll;
    // Incremented before use, so live serials start at 1 and never equal the default 0.
    poll.serial = ++m_serial;
    // Inserted before runPoll() is called, because the coroutine runs inside that call until it
    // first suspends. If it finished there, pollEnded() would have to find the entry, or a dead
    // poll would stay listed and block later ones.
    m_polls.insert(job.key(), poll);
    runPoll(job, poll.serial, poll.cancel.token());
}

void TranscriptionHub::pollEnded(const QString &jobKey, quint64 serial)
{
    // Example: poll 3 is cancelled and the reopened chat starts poll 4 under the same key. When 3
    // ends, its serial does not match and 4 stays listed.
    const auto it = m_polls.find(jobKey);
    // A poll cancelled and replaced meanwhile leaves the newer one alone.
    if (it != m_polls.end() && it->serial == serial)
        m_polls.erase(it);
}

// A failure is final, unlike a cancelled save: the job leaves the store, so the next opening does
// not poll it and report it again.
void TranscriptionHub::pollFailed(const TranscriptionJob &job, const std::exception_ptr &error)
{
    TrayDelivery::shared().deliverNote(failureNote(job.name, error), job.conversationID);
    const QString key = job.key();
    bool removed = false;
    AttachmentTranscription::updateJobs([&](QMap<QString, TranscriptionJob> &jobs) {
        removed = jobs.remove(key) > 0;
        return removed;
    });
    // Cached text is removed only when this call took the job out; if the job was already gone,
    // the cache is left alone.
    if (removed)
        AttachmentTranscription::removeCachedText(key);
}

void TranscriptionHub::deliverTranscript(const QString &text, const TranscriptionJob &job)
{
    assertMainThread("TranscriptionHub::deliverTranscript");
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        reportNoSpeech(job);
        return;
    }
    const DocumentText::Doc doc = transcriptDocument(trimmed, job);
    // Settled before the check for a window, so the inbox does not wait for the chat to be opened.
    if (const auto found = SharedInbox::find(job.localKey, job.conversationID))
        SharedInbox::finishFile(found->second, found->first);

    TrayDelivery &tray = TrayDelivery::shared();
    if (!tray.hasSink(job.conversationID))
        return; // stays cached and collected: the next opening delivers it
    const QString key = job.key();
    // The key and generation are recorded before the hand-over because the window may answer, or
    // drop its receipt, inside that call, and saveAnswered() ignores a key it does not find.
    const quint64 generation = m_generation;
    m_awaitingSave.insert(key);
    tray.handOverForSaving(doc, job.conversationID, [key, generation](bool saved) {
        TranscriptionHub::shared().saveAnswered(key, generation, saved);
    });
}

void TranscriptionHub::saveAnswered(const QString &jobKey, quint64 generation, bool saved)
{
    // The generation is compared first, so a stale answer cannot remove a key that was inserted
    // again after cancelAll(). The removal is itself a test: it fails when
    // cancelConversationJobs() has already taken the key out.
    if (generation != m_generation || !m_awaitingSave.remove(jobKey))
        return;
    if (!saved)
        return; // kept: collected and cached, offered again at the next opening
    AttachmentTranscription::markDelivered(jobKey, false);
    AttachmentTranscription::discardJob(jobKey);
}

void TranscriptionHub::reportNoSpeech(const TranscriptionJob &job)
{
    const QString note = noSpeechNote(job.name);
    TrayDelivery &tray = TrayDelivery::shared();
    bool delivered = false;
    if (const auto found = SharedInbox::find(job.localKey, job.conversationID)) {
        // Copied because the callback below may run long after this method returns, when a held
        // note finally reaches a window.
        const SharedInbox::InProgress share = found->first;
        const SharedInbox::File file = found->second;
        bool changed = false;
        if (const std::optional<QUrl> container = SharedInbox::containerURL())
            if (const std::optional<QString> path = SharedInbox::relativePath(file.url, *container))
                changed = SharedInbox::replaceFileWithNote(share, *path, note);
        // The file leaves the inbox whether or not a note could take its place.
        SharedInbox::removeFile(file);
        if (changed) {
            // The note in the share is removed only once the tray's copy has reached a sink. If
            // the tray drops its copy at the hold limit, the callback never runs and the one in
            // the share stays.
            tray.deliverNote(note, job.conversationID, [share, note] { SharedInbox::removeNote(share, note); });
            delivered = true;
        }
    }
    if (!delivered)
        tray.deliverNote(note, job.conversationID);
    const QString key = job.key();
    // There is no document to save, so the job is closed at once without waiting for a receipt.
    AttachmentTranscription::markDelivered(key, true);
    AttachmentTranscription::discardJob(key);
}

void TranscriptionHub::cancelConversationJobs(const QUuid &conversation)
{
    assertMainThread("TranscriptionHub::cancelConversationJobs");
    QSet<QString> keys;
    for (const TranscriptionJob &job : TranscriptionJob::loadEverything())
        if (job.conversationID == conversation)
            keys.insert(job.key());
    // Polls of jobs the store no longer lists belong to the conversation too.
    const QString suffix = QLatin1Char('|') + TranscriptionJob::uuidString(conversation);
    // Relies on job keys ending in "|" and the conversation's id.
    for (auto it = m_polls.keyBegin(); it != m_polls.keyEnd(); ++it)
        if (it->endsWith(suffix))
            keys.insert(*it);
    for (const QString &key : keys) {
        // A window still holding the transcript may answer later; without the key that answer is
        // ignored and the job is kept.
        m_awaitingSave.remove(key);
        const auto it = m_polls.find(key);
        if (it == m_polls.end())
            continue;
        // Copied out and erased before cancelling. Should cancelling resume the coroutine right
        // here, its pollEnded() finds no entry, and the iterator is no longer in use.
        CancelSource cancel = it->cancel;
        m_polls.erase(it);
        cancel.cancel();
    }
}

void TranscriptionHub::cancelAll()
{
    assertMainThread("TranscriptionHub::cancelAll");
    // The map is emptied first, so a poll that ends while being cancelled cannot alter the hash
    // this loop walks.
    const QHash<QString, Poll> polls = std::exchange(m_polls, {});
    for (const Poll &poll : polls)
        CancelSource(poll.cancel).cancel();
    m_awaitingSave.clear();
    ++m_generation;
    AttachmentTranscription::clearAll();
}
