// The transcription hub: resuming a conversation's jobs, handing transcripts
// to the window (kept until it is saved), failure and no-speech notes, and
// settling shared-inbox files.
#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/TranscriptionJob.h"
#include "oru/Client/OruAPI.h"
#include "oru/Interface/Answer/AnswerServicesLive.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Answer/SharedInbox.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/SharedDefaults.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <stdexcept>

namespace TranscriptionHubTests {

namespace {

// The parameters are taken by value so that the suspended coroutine keeps its own copies after the
// poller has returned. Copies of a box share one state: settling the copy kept in FakePolls wakes
// this await. Cancelling the token fails the box, so a cancelled poll ends without the test
// settling it.
QCoro::Task<QString> awaitBox(OnceBox<QString> box, CancelToken token)
{
    box.failOnCancel(token);
    co_return co_await box;
}

// Stands in for the service poll: each started poll waits on a box the test settles.
struct FakePolls
{
    QStringList started; // service job ids, in start order
    // Keyed by the job's key, not by the service id that `started` records. Polling the same key
    // again replaces the box, so a test always settles the latest poll.
    QHash<QString, OnceBox<QString>> boxes;
    QHash<QString, QDateTime> deadlines;
};

// Plays the chat window: it records what the tray hands over and leaves every receipt unanswered,
// so each test decides whether the save succeeds. The sink captures `this`, so a Window must not
// be copied or moved while it is registered.
struct Window
{
    QList<DocumentText::Doc> documents;
    QList<DocumentReceipt> receipts;
    QStringList notes;
    TrayDelivery::Registration registration;
    void open(const QUuid &conversation)
    {
        // The sink has to be registered before the jobs are resumed. Resuming hands over cached
        // transcripts at once, and documents are not held for a window that comes later.
        registration = TrayDelivery::shared()
                           .registerSink(conversation,
                                         {[this](const DocumentText::Doc &d, DocumentReceipt r) {
                                              documents.append(d);
                                              receipts.append(r);
                                          },
                                          [this](const QString &n) { notes.append(n); }})
                           .first;
        TranscriptionHub::shared().resumeConversationJobs(conversation);
    }
    void close() { TrayDelivery::shared().unregister(registration); }
};

// Each test gets a temporary home, in-memory stores and a fake poller and acknowledger, so nothing
// reaches the service. The hub and the tray are process-wide, so whatever a test leaves in them
// would leak into the next one unless it is cleared.
class TranscriptionHubTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        UserDefaults::install(&defaults);
        SharedDefaults::setOpenerForTesting(SharedDefaults::openerFor(&suite));
        // Each call is kept as its own list, so a test can tell one acknowledgement of two jobs
        // from two acknowledgements of one.
        AttachmentTranscription::setAcknowledger([this](const QStringList &ids) { acks.append(ids); });
        // The poller holds its own share of `polls`, so the record stays alive for as long as the
        // poller is installed. It notes the call, stores a fresh box and returns a task that waits
        // on that box.
        AttachmentTranscription::setPoller(
            [polls = polls](QString jobId, QString key, QDateTime deadline, CancelToken token) {
                polls->started.append(jobId);
                polls->deadlines.insert(key, deadline);
                OnceBox<QString> box;
                polls->boxes.insert(key, box);
                return awaitBox(box, token);
            });
        TrayDelivery::shared().reset();
        conversation = QUuid::createUuid();
    }
    void TearDown() override
    {
        // The order matters. Polls are cancelled first, and the event loop then runs so that their
        // coroutines can finish while the poller, the acknowledger and the stores are still
        // installed. Only after that are these taken away, before the members they point to are
        // destroyed.
        TranscriptionHub::shared().cancelAll();
        TrayDelivery::shared().reset();
        QCoreApplication::processEvents();
        AttachmentTranscription::setPoller({});
        AttachmentTranscription::setAcknowledger({});
        SharedDefaults::setOpenerForTesting({});
        UserDefaults::install(nullptr);
    }

    // One share waiting in the inbox for this test's conversation: the file
    // (empty) in a fresh folder and its record. Returns the folder's name.
    QString shareIntoInbox(const QString &fileName, const QString &key)
    {
        const QString container = AppPaths::groupContainer();
        const QString folder = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString relative = QStringLiteral("SharedInbox/") + folder + QLatin1Char('/') + fileName;
        EXPECT_TRUE(QDir().mkpath(container + QStringLiteral("/SharedInbox/") + folder));
        // Opening the temporary QFile for writing creates the empty file, and it is closed again
        // at the end of the statement.
        EXPECT_TRUE(QFile(container + QLatin1Char('/') + relative).open(QIODevice::WriteOnly));
        // This replaces the whole record with the single share "s", so a second call in one test
        // would drop the first share. The path is stored relative to the group container. Callers
        // pass the same string for `key` as for the localKey of the job they add, which ties the
        // file to its transcription.
        suite.set(QString::fromLatin1(SharedInbox::kRecordKey),
                  DefaultsDictionary{{QStringLiteral("s"),
                                      DefaultsDictionary{{QStringLiteral("conversation"), conversation.toString(QUuid::WithoutBraces)},
                                                         {QStringLiteral("files"),
                                                          DefaultsArray{DefaultsDictionary{{QStringLiteral("path"), relative},
                                                                                           {QStringLiteral("key"), key}}}}}}});
        return folder;
    }

    // Stores a job as if it had been started `minutesAgo` minutes ago. Without a `jobId` it has no
    // service job to poll. A null `conv` means the fixture's conversation, and `collected` says
    // that the service's text has already been fetched.
    TranscriptionJob addJob(const QString &localKey, std::optional<QString> jobId, int minutesAgo,
                            const QUuid &conv = {}, bool collected = false)
    {
        TranscriptionJob job;
        job.localKey = localKey;
        job.clientJobId = QStringLiteral("client-") + localKey;
        job.jobId = jobId;
        job.conversationID = conv.isNull() ? conversation : conv;
        job.name = localKey + QStringLiteral(".m4a");
        job.startedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        job.collected = collected;
        // saveAll writes the complete map, so the stored jobs are loaded first and kept. Adding a
        // job under an existing key replaces the old one.
        QMap<QString, TranscriptionJob> jobs = TranscriptionJob::loadAll();
        jobs.insert(job.key(), job);
        TranscriptionJob::saveAll(jobs);
        return job;
    }
    // What the service poll does on success: cache, mark collected, return the text.
    void finish(const TranscriptionJob &job, const QString &text)
    {
        // The text is cached before the box is settled, as the hub may act as soon as the poll
        // returns. With no window open, the cached copy is what the next opening reads.
        AttachmentTranscription::cacheTranscript(text, job.key());
        // A missing key would make value() return a new box that nobody waits on, and the test
        // would go on without any delivery. The assert only leaves this helper, not the calling
        // test.
        ASSERT_TRUE(polls->boxes.contains(job.key()));
        polls->boxes.value(job.key()).fulfil(text);
        // The waiting coroutine may resume through the event loop, so events are run here and
        // callers can check the result straight away.
        QCoreApplication::processEvents();
    }
    void fail(const TranscriptionJob &job, std::exception_ptr error)
    {
        ASSERT_TRUE(polls->boxes.contains(job.key()));
        polls->boxes.value(job.key()).fail(error);
        QCoreApplication::processEvents();
    }
    bool stored(const TranscriptionJob &job) const { return TranscriptionJob::loadAll().contains(job.key()); }
    // Reads the delivery record kept in the defaults. No value means that nothing was recorded for
    // the job, which tests use to show that it is not settled yet. Otherwise the result is
    // "delivered" or "empty" in the cases tested here.
    std::optional<QString> outcome(const TranscriptionJob &job) const
    {
        const auto records = defaults.dictionaryValue(QString::fromLatin1(AttachmentTranscription::kDeliveredKey));
        if (!records || !records->contains(job.key()))
            return std::nullopt;
        return records->value(job.key()).toDictionary()->value(QStringLiteral("outcome")).toString();
    }

    TempHome home;
    MemoryUserDefaults defaults;
    MemoryUserDefaults suite;
    std::shared_ptr<FakePolls> polls = std::make_shared<FakePolls>();
    QList<QStringList> acks;
    QUuid conversation;
    TranscriptionHub &hub = TranscriptionHub::shared();
};

} // namespace

TEST_F(TranscriptionHubTest, ResumePollsTheConversationsServiceJobsOldestFirstAndNeverTwice)
{
    // The jobs are added out of order on purpose. Sorted by start, the polls must run old (50
    // minutes), mid (20), new (5). "nojob" is older than these but has no service id, and "else"
    // belongs to another conversation, so neither is polled.
    addJob(QStringLiteral("new"), QStringLiteral("j-new"), 5);
    addJob(QStringLiteral("old"), QStringLiteral("j-old"), 50);
    addJob(QStringLiteral("nojob"), std::nullopt, 60);
    addJob(QStringLiteral("else"), QStringLiteral("j-else"), 70, QUuid::createUuid());
    const TranscriptionJob mid = addJob(QStringLiteral("mid"), QStringLiteral("j-mid"), 20);
    hub.resumeConversationJobs(conversation);
    EXPECT_EQ(polls->started, (QStringList{QStringLiteral("j-old"), QStringLiteral("j-mid"), QStringLiteral("j-new")}));
    // The deadline counts from the job's start, not from the moment of resuming: 172800 seconds
    // are 48 hours. Reopening a chat therefore does not extend it.
    EXPECT_EQ(polls->deadlines.value(mid.key()), mid.startedAt.addSecs(172800));
    // None of the polls is settled yet, so a second resume must find them running and start
    // nothing.
    hub.resumeConversationJobs(conversation);
    EXPECT_EQ(polls->started.size(), 3);
    EXPECT_EQ(hub.pollCount(), 3);
}

TEST_F(TranscriptionHubTest, ATranscriptIsForgottenOnlyAfterTheWindowSavedIt)
{
    // The job is marked collected and its text is in the cache, so opening the window delivers it
    // without a poll.
    const TranscriptionJob job = addJob(QStringLiteral("memo"), QStringLiteral("j1"), 10, {}, true);
    AttachmentTranscription::writeCachedText(job.key(), QStringLiteral("  Hello there.\n"));
    Window window;
    window.open(conversation);
    ASSERT_EQ(window.documents.size(), 1);
    EXPECT_TRUE(polls->started.isEmpty());
    const DocumentText::Doc &doc = window.documents.first();
    EXPECT_EQ(doc.name, QStringLiteral("memo.m4a"));
    // The blanks and the line break around the cached text are trimmed.
    EXPECT_EQ(doc.body, QStringLiteral("Hello there."));
    EXPECT_EQ(doc.metadata, QStringLiteral("transcript"));
    EXPECT_EQ(doc.transcriptionKey, job.key());
    EXPECT_FALSE(doc.qualifier);
    // Handed over, not yet saved: nothing forgotten, and not handed twice.
    EXPECT_TRUE(stored(job));
    EXPECT_FALSE(outcome(job));
    EXPECT_TRUE(hub.isAwaitingSave(job.key()));
    // The hub remembers that this key awaits a save, so resuming again does not hand over a second
    // copy while the first receipt is open.
    hub.resumeConversationJobs(conversation);
    EXPECT_EQ(window.documents.size(), 1);
    EXPECT_TRUE(acks.isEmpty());

    // Only the receipt's answer lets the hub forget the job. Within this one call the job and the
    // cached text go, the outcome is recorded and the service is told. Doing any of this earlier
    // could lose the transcript if the save failed.
    window.receipts.first().saved();
    EXPECT_FALSE(stored(job));
    EXPECT_EQ(outcome(job), QStringLiteral("delivered"));
    EXPECT_FALSE(AttachmentTranscription::readCachedText(job.key()));
    // The acknowledgement carries the service's id "j1", not the local key.
    EXPECT_EQ(acks, (QList<QStringList>{{QStringLiteral("j1")}}));
}

TEST_F(TranscriptionHubTest, ACancelledSaveKeepsTheTranscriptForTheNextOpening)
{
    const TranscriptionJob job = addJob(QStringLiteral("memo"), QStringLiteral("j1"), 10, {}, true);
    AttachmentTranscription::writeCachedText(job.key(), QStringLiteral("Keep me."));
    {
        Window window;
        window.open(conversation);
        ASSERT_EQ(window.receipts.size(), 1);
        window.receipts.first().cancelled();
        window.close();
    }
    // After a cancelled save all that a new delivery needs is still there: the job, its collected
    // flag and the cached text. No outcome is recorded, as that would mark the transcript as
    // settled.
    EXPECT_TRUE(stored(job));
    EXPECT_TRUE(TranscriptionJob::loadAll().value(job.key()).collected);
    EXPECT_EQ(AttachmentTranscription::readCachedText(job.key()), QStringLiteral("Keep me."));
    EXPECT_FALSE(outcome(job));
    {
        // A window that goes away without answering counts as a cancelled save.
        Window window;
        window.open(conversation);
        ASSERT_EQ(window.documents.size(), 1);
        window.close();
    }
    // The awaiting mark must go when the window does. If it stayed, the next opening would take
    // the transcript for one already handed over and skip it.
    EXPECT_FALSE(hub.isAwaitingSave(job.key()));
    EXPECT_TRUE(stored(job));
    Window again;
    again.open(conversation);
    ASSERT_EQ(again.documents.size(), 1);
    EXPECT_EQ(again.documents.first().body, QStringLiteral("Keep me."));
    EXPECT_TRUE(acks.isEmpty());
}

TEST_F(TranscriptionHubTest, AMissingOrUnreadableCachedTranscriptIsPolledAgain)
{
    // Both jobs claim to be collected, but "a" has no cache file and "b" gets one that cannot be
    // decoded. The flag alone is not enough: without readable text the hub has to ask the service
    // again.
    const TranscriptionJob missing = addJob(QStringLiteral("a"), QStringLiteral("j-a"), 30, {}, true);
    const TranscriptionJob broken = addJob(QStringLiteral("b"), QStringLiteral("j-b"), 20, {}, true);
    const QString path = *AttachmentTranscription::cacheFolder() + QLatin1Char('/')
        + AttachmentTranscription::cacheFileName(broken.key());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so reading this text back fails.
    file.write(QByteArray("\xff\xfe not utf-8", 13));
    // Closing flushes the bytes to disk before the hub reads the file.
    file.close();
    Window window;
    window.open(conversation);
    EXPECT_TRUE(window.documents.isEmpty());
    EXPECT_EQ(polls->started, (QStringList{QStringLiteral("j-a"), QStringLiteral("j-b")}));
    // The user is told nothing, because a new poll can still bring the text.
    EXPECT_TRUE(window.notes.isEmpty());
}

TEST_F(TranscriptionHubTest, ATranscriptFinishedWhileTheChatWasClosedArrivesAtTheNextOpening)
{
    const TranscriptionJob job = addJob(QStringLiteral("memo"), QStringLiteral("j1"), 10);
    // No window is registered for the conversation here, so the poll finishes with nobody to take
    // its result.
    hub.resumeConversationJobs(conversation);
    finish(job, QStringLiteral("Finished."));
    EXPECT_FALSE(hub.isPolling(job.key()));
    EXPECT_TRUE(stored(job));
    EXPECT_FALSE(outcome(job));
    // Unlike notes, a finished document does not wait in the tray. The stored job and the cached
    // text carry it to the next opening.
    EXPECT_TRUE(TrayDelivery::shared().heldDocuments(conversation).isEmpty()); // never held
    Window window;
    window.open(conversation);
    ASSERT_EQ(window.documents.size(), 1);
    EXPECT_EQ(window.documents.first().body, QStringLiteral("Finished."));
    // The count still stands at the one poll from before the window opened, so the text came from
    // the cache.
    EXPECT_EQ(polls->started.size(), 1);
}

TEST_F(TranscriptionHubTest, ABlankTranscriptBecomesTheNoSpeechNote)
{
    const TranscriptionJob job = addJob(QStringLiteral("quiet"), QStringLiteral("j1"), 10);
    Window window;
    window.open(conversation);
    // Only whitespace is left after trimming nothing away but blanks, tabs and line breaks, so the
    // text counts as no speech at all and not as an empty document.
    finish(job, QStringLiteral("  \n\t \r\n "));
    EXPECT_TRUE(window.documents.isEmpty());
    EXPECT_EQ(window.notes, QStringList{QStringLiteral("Couldn’t read quiet.m4a: no speech was recognized.")});
    EXPECT_EQ(outcome(job), QStringLiteral("empty"));
    // There is nothing to save, so no receipt is involved: the job is removed and acknowledged as
    // soon as the note is given.
    EXPECT_FALSE(stored(job));
    EXPECT_EQ(acks, (QList<QStringList>{{QStringLiteral("j1")}}));
}

TEST_F(TranscriptionHubTest, ALongTranscriptIsCutAtSixtyThousandCharacters)
{
    TranscriptionJob job;
    job.localKey = QStringLiteral("long");
    job.conversationID = conversation;
    job.name = QStringLiteral("long.m4a");
    // "é" as e + combining accent: one character, two UTF-16 units, three UTF-8 bytes.
    const QString one = QStringLiteral("e\u0301");
    QString text;
    // One character more than the limit: 60001 characters, or 120002 UTF-16 units.
    for (int i = 0; i < 60001; ++i)
        text += one;
    const DocumentText::Doc doc = TranscriptionHub::transcriptDocument(text, job);
    // The cut counts whole characters: 60000 of them are 120000 units. Counting units instead
    // would keep just half of that, and the next check shows that no accent is cut from its
    // letter.
    EXPECT_EQ(doc.body.size(), 120000);
    EXPECT_TRUE(doc.body.endsWith(one));
    // Both sizes describe the text before the cut, so a reader can tell how much is missing: 60001
    // characters and 180003 bytes.
    EXPECT_EQ(doc.originalChars, 60001);
    EXPECT_EQ(doc.byteSize, 60001 * 3);
    EXPECT_TRUE(doc.pages.isEmpty());
    EXPECT_FALSE(doc.title);
    const DocumentText::Doc shortDoc = TranscriptionHub::transcriptDocument(QStringLiteral("abc"), job);
    EXPECT_EQ(shortDoc.body, QStringLiteral("abc"));
    EXPECT_EQ(shortDoc.originalChars, 3);
    // Each call gives its document a new id, even for the same job.
    EXPECT_NE(shortDoc.id, doc.id);
}

TEST_F(TranscriptionHubTest, VideoByItsFlagOrItsExtensionInAnyCase)
{
    struct Case
    {
        const char *name;
        std::optional<bool> fromVideo;
        bool video;
    };
    // An explicit flag wins over the name: "clip.mov" with false is audio, and "talk.m4a" with
    // true is video. Without a flag the extension decides whatever its case, and a name without an
    // extension counts as audio.
    for (const Case &c : {Case{"clip.MOV", std::nullopt, true}, Case{"clip.mkv", std::nullopt, true},
                          Case{"talk.m4a", std::nullopt, false}, Case{"clip.mov", false, false},
                          Case{"talk.m4a", true, true}, Case{"noextension", std::nullopt, false}}) {
        TranscriptionJob job;
        job.name = QString::fromUtf8(c.name);
        job.fromVideo = c.fromVideo;
        EXPECT_EQ(TranscriptionHub::isVideo(job), c.video) << c.name;
        const DocumentText::Doc doc = TranscriptionHub::transcriptDocument(QStringLiteral("x"), job);
        // The document must agree with isVideo. A video transcript also says that only the speech
        // was read, while plain audio has no qualifier.
        EXPECT_EQ(doc.metadata, c.video ? QStringLiteral("video transcript") : QStringLiteral("transcript"));
        if (c.video)
            EXPECT_EQ(doc.qualifier, QStringLiteral("Speech from ") + job.name + QStringLiteral(", the picture was not read"));
        else
            EXPECT_FALSE(doc.qualifier);
    }
}

TEST_F(TranscriptionHubTest, FailureNoteTexts)
{
    using AttachmentTranscription::Failure;
    using AttachmentTranscription::FailureError;
    const QString name = QStringLiteral("a.m4a");
    EXPECT_EQ(TranscriptionHub::failureNote(name, std::make_exception_ptr(FailureError(Failure::gone))),
              QStringLiteral("Couldn’t read a.m4a: that transcription expired — attach the file again to start it over."));
    EXPECT_EQ(TranscriptionHub::failureNote(name, std::make_exception_ptr(OruAPI::APIError::quotaExhausted())),
              QStringLiteral("Couldn’t read a.m4a: out of credits — top up to transcribe audio."));
    // Only an expired job and exhausted credits have wording of their own. All the other errors
    // here, including one that is neither a transcription nor an API error, share the general
    // sentence.
    for (const std::exception_ptr &e :
         {std::make_exception_ptr(FailureError(Failure::failed)), std::make_exception_ptr(FailureError(Failure::timedOut)),
          std::make_exception_ptr(OruAPI::APIError::http(500)), std::make_exception_ptr(std::runtime_error("net"))})
        EXPECT_EQ(TranscriptionHub::failureNote(name, e), QStringLiteral("Couldn’t read a.m4a: O.ru couldn’t transcribe this audio."));
}

TEST_F(TranscriptionHubTest, AFailedPollBecomesOneNoteAndRemovesTheJobWithoutAcknowledging)
{
    using AttachmentTranscription::Failure;
    using AttachmentTranscription::FailureError;
    struct Case
    {
        std::exception_ptr error;
        QString rest;
    };
    const QList<Case> cases{
        {std::make_exception_ptr(FailureError(Failure::gone)),
         QStringLiteral(": that transcription expired — attach the file again to start it over.")},
        {std::make_exception_ptr(OruAPI::APIError::quotaExhausted()), QStringLiteral(": out of credits — top up to transcribe audio.")},
        {std::make_exception_ptr(FailureError(Failure::timedOut)), QStringLiteral(": O.ru couldn’t transcribe this audio.")},
    };
    // The window opens before any job exists, so each case below has to resume the conversation
    // itself to start its poll.
    Window window;
    window.open(conversation);
    for (const Case &c : cases) {
        // Each case adds exactly one note, so the note count gives the jobs the distinct keys f0,
        // f1 and f2.
        const TranscriptionJob job = addJob(QStringLiteral("f") + QString::number(window.notes.size()), QStringLiteral("j"), 10);
        // The job is not marked collected, so this cached text does not stop the poll. It is there
        // to show that a failure clears the cache as well.
        AttachmentTranscription::writeCachedText(job.key(), QStringLiteral("partial"));
        hub.resumeConversationJobs(conversation);
        fail(job, c.error);
        EXPECT_EQ(window.notes.last(), QStringLiteral("Couldn’t read ") + job.name + c.rest);
        EXPECT_FALSE(stored(job));
        EXPECT_FALSE(AttachmentTranscription::readCachedText(job.key()));
        EXPECT_FALSE(hub.isPolling(job.key()));
    }
    EXPECT_EQ(window.notes.size(), 3);
    // A failure removes the job on this side without acknowledging it to the service.
    EXPECT_TRUE(acks.isEmpty());
}

TEST_F(TranscriptionHubTest, CancellingIsSilentAndKeepsTheJobs)
{
    const TranscriptionJob a = addJob(QStringLiteral("a"), QStringLiteral("j-a"), 10);
    const TranscriptionJob other = addJob(QStringLiteral("o"), QStringLiteral("j-o"), 10, QUuid::createUuid());
    Window window;
    window.open(conversation);
    // Opening the window resumed only its own conversation, so the other one is resumed by hand to
    // have a poll that must survive the first cancel.
    hub.resumeConversationJobs(other.conversationID);
    ASSERT_EQ(hub.pollCount(), 2);
    // Cancelling one conversation stops its polls but keeps the stored jobs, so they can be
    // resumed later. The cancelled poll ends with an error inside the coroutine, and that must not
    // turn into a failure note.
    hub.cancelConversationJobs(conversation);
    QCoreApplication::processEvents();
    EXPECT_FALSE(hub.isPolling(a.key()));
    EXPECT_TRUE(hub.isPolling(other.key()));
    EXPECT_TRUE(stored(a));
    EXPECT_TRUE(window.notes.isEmpty());
    // A cancelled poll can be started again.
    hub.resumeConversationJobs(conversation);
    EXPECT_TRUE(hub.isPolling(a.key()));

    // cancelAll goes further than cancelling a conversation: it also removes all stored jobs, even
    // those of other conversations, and acknowledges them in a single call. The ids are compared
    // as sets because their order is not part of the rule.
    hub.cancelAll();
    QCoreApplication::processEvents();
    EXPECT_EQ(hub.pollCount(), 0);
    EXPECT_TRUE(TranscriptionJob::loadAll().isEmpty());
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(QSet<QString>(acks.first().begin(), acks.first().end()), (QSet<QString>{QStringLiteral("j-a"), QStringLiteral("j-o")}));
    EXPECT_TRUE(window.notes.isEmpty());
}

TEST_F(TranscriptionHubTest, ASharedFileIsSettledWhenItsTranscriptArrivesWindowOrNot)
{
    const QString container = AppPaths::groupContainer();
    QString folder;
    // The helper's name for the share's folder is needed below to check that the folder itself is
    // gone, not just the file in it.
    ASSERT_NO_FATAL_FAILURE(folder = shareIntoInbox(QStringLiteral("memo.m4a"), QStringLiteral("memo")));
    const QString relative = QStringLiteral("SharedInbox/") + folder + QStringLiteral("/memo.m4a");
    const TranscriptionJob job = addJob(QStringLiteral("memo"), QStringLiteral("j1"), 10);
    hub.resumeConversationJobs(conversation);
    finish(job, QStringLiteral("Words."));
    // No window is open and no receipt has been answered, yet the shared file is already settled:
    // once the transcript is in the cache, the audio is no longer needed. The folder goes with the
    // file, and the share leaves the record.
    EXPECT_FALSE(QFileInfo::exists(container + QStringLiteral("/SharedInbox/") + folder));
    EXPECT_TRUE(suite.dictionaryValue(QString::fromLatin1(SharedInbox::kRecordKey))->isEmpty());
}

TEST_F(TranscriptionHubTest, ASilentSharedFileBecomesANoteThatLeavesTheRecordOnceTaken)
{
    const QString container = AppPaths::groupContainer();
    QString folder;
    ASSERT_NO_FATAL_FAILURE(folder = shareIntoInbox(QStringLiteral("quiet.m4a"), QStringLiteral("quiet")));
    const QString relative = QStringLiteral("SharedInbox/") + folder + QStringLiteral("/quiet.m4a");
    const TranscriptionJob job = addJob(QStringLiteral("quiet"), QStringLiteral("j1"), 10);
    hub.resumeConversationJobs(conversation); // no window
    // An empty result takes the same path as a blank one and becomes the no-speech note.
    finish(job, QString());
    const QString note = QStringLiteral("Couldn’t read quiet.m4a: no speech was recognized.");
    // The audio is gone, but the share's record stays for now because it carries the undelivered
    // note.
    EXPECT_FALSE(QFileInfo::exists(container + QLatin1Char('/') + relative));
    const auto entry = suite.dictionaryValue(QString::fromLatin1(SharedInbox::kRecordKey))->value(QStringLiteral("s")).toDictionary();
    ASSERT_TRUE(entry);
    EXPECT_EQ(SharedInbox::readNotes(*entry), QStringList{note});
    // The note is kept twice: the tray holds it in memory for the next window, and the share's
    // record keeps it in the shared defaults.
    EXPECT_EQ(TrayDelivery::shared().heldNotes(conversation), QStringList{note});
    EXPECT_EQ(outcome(job), QStringLiteral("empty"));
    // The window takes the note: it leaves the share's record, and the share goes.
    Window window;
    window.open(conversation);
    EXPECT_EQ(window.notes, QStringList{note});
    EXPECT_TRUE(suite.dictionaryValue(QString::fromLatin1(SharedInbox::kRecordKey))->isEmpty());
}

// The chat reaches the hub, the tray and the report marks only through its own
// AnswerServices; once the live ones are installed, each call lands on the
// process-wide object and touches only the conversation it names.
TEST_F(TranscriptionHubTest, TheLiveAnswerServicesForwardTheChatsCalls)
{
    const TranscriptionJob mine = addJob(QStringLiteral("m"), QStringLiteral("j-m"), 10);
    const TranscriptionJob other = addJob(QStringLiteral("o"), QStringLiteral("j-o"), 10, QUuid::createUuid());
    hub.resumeConversationJobs(conversation);
    hub.resumeConversationJobs(other.conversationID);
    ASSERT_EQ(hub.pollCount(), 2);
    // Neither conversation has a window registered, so the tray holds both notes. That gives
    // dropConversation something to remove and something to leave alone.
    TrayDelivery::shared().deliverNote(QStringLiteral("held for mine"), conversation);
    TrayDelivery::shared().deliverNote(QStringLiteral("held for the other"), other.conversationID);
    const QUuid reported = QUuid::createUuid();

    installLiveAnswerServices();
    // The destructor uninstalls the live services even when an assert leaves the test early, so
    // the tests that follow do not run with them.
    struct RestoreEmpty
    {
        ~RestoreEmpty() { AnswerServices::install(nullptr); }
    } restore;
    const std::shared_ptr<AnswerServices> services = AnswerServices::shared();

    services->beginReport(reported);
    EXPECT_TRUE(ReportsInFlight::shared().contains(reported));
    services->endReport(reported);
    EXPECT_FALSE(ReportsInFlight::shared().contains(reported));

    // Only the poll of the named conversation may stop. Events are run so that the cancelled
    // coroutine has ended before the hub is asked.
    services->cancelConversationJobs(conversation);
    QCoreApplication::processEvents();
    EXPECT_FALSE(hub.isPolling(mine.key()));
    EXPECT_TRUE(hub.isPolling(other.key()));

    services->dropConversation(conversation);
    EXPECT_TRUE(TrayDelivery::shared().heldNotes(conversation).isEmpty());
    EXPECT_EQ(TrayDelivery::shared().heldNotes(other.conversationID), QStringList{QStringLiteral("held for the other")});
}

}  // namespace TranscriptionHubTests
