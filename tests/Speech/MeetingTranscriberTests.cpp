// A meeting with a microphone and a transcription the test drives: minutes
// cut and labelled in recorded time, answers put back in the meeting's
// order, a minute refused for want of credit kept and sent again on resume,
// every chunk file gone at the end, and the hub's one meeting per program.
#include "oru/Client/OruAPI.h"
#include "oru/Speech/Meeting/LiveMeetingHub.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"
#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace MeetingTranscriberTests {

using Phase = MeetingTranscriber::Phase;

namespace {

// The transcriber takes ownership of the capture as a unique_ptr, so a test could not reach it
// afterwards. The sink and the pause count therefore sit behind shared pointers, which the fixture
// copies before it hands the object over.
class TestCapture final : public MeetingCapture
{
public:
    std::optional<QString> start(std::function<void(QByteArray)> samples) override
    {
        if (refuse)
            return QStringLiteral("Recording could not start.");
        *sink = std::move(samples);
        // An empty optional means that the recording started. A string is the reason it did not,
        // and it reaches the person unchanged as the meeting's error text.
        return std::nullopt;
    }
    void pause() override { ++*pauses; }
    bool resume() override { return !failResume; }
    // This empties the function but keeps the shared pointer. The fixture holds the same function
    // object, so after a stop its `sink` is still set while `*sink` is false, and speak() reports
    // a failure instead of feeding a stopped microphone.
    void stop() override { sink->operator=(nullptr); }

    std::shared_ptr<std::function<void(QByteArray)>> sink = std::make_shared<std::function<void(QByteArray)>>();
    std::shared_ptr<int> pauses = std::make_shared<int>(0);
    bool refuse = false;
    bool failResume = false;
};

// Each upload waits in a box the test answers.
struct Uploads
{
    // Copies of a OnceBox share one result. The coroutine waits on its own copy while the test
    // answers the copy kept in this list.
    struct Pending
    {
        QString path;
        OnceBox<QString> answer;
    };
    QList<Pending> pending;
    QStringList sentFiles;
};

class MeetingTest : public ::testing::Test
{
protected:
    // The lambdas point back at the fixture and read its flags when they are called, not when the
    // services are built. A test must therefore set `consent` and `refuseCapture` before it calls
    // start(). Each new capture replaces `sink` and `pauses`, so speak() always feeds the most
    // recently opened microphone.
    MeetingTranscriber::Services services()
    {
        MeetingTranscriber::Services s;
        s.capture = [this] {
            auto capture = std::make_unique<TestCapture>();
            sink = capture->sink;
            pauses = capture->pauses;
            capture->refuse = refuseCapture;
            return capture;
        };
        s.transcribe = [this](QString path, CancelToken token) -> QCoro::Task<QString> {
            uploads.sentFiles << path;
            EXPECT_TRUE(QFile::exists(path));
            uploads.pending.append({path, {}});
            // The box is copied out of the list before the coroutine suspends. A reference into
            // the list could dangle once a later upload is appended and the list reallocates.
            OnceBox<QString> box = uploads.pending.last().answer;
            box.failOnCancel(token);
            co_return co_await box;
        };
        s.consentGiven = [this] { return consent; };
        s.chunkFolder = [this] { return dir.path(); };
        // A failed minute waits this long before its second try. One millisecond lets spinUntil()
        // see the retry almost at once.
        s.retryPause = std::chrono::milliseconds(1);
        return s;
    }

    // `seconds` of samples, as the microphone hands them over.
    void speak(double seconds)
    {
        // An ASSERT in a helper leaves only the helper, so the test itself goes on after this
        // failure.
        ASSERT_TRUE(sink && *sink);
        (*sink)(QByteArray(qsizetype(seconds * 16000) * 2, '\x10'));
    }
    // Recorded time moves only through these calls, one for each second. It is separate from the
    // sound that speak() delivers, so a test that needs both a clock reading and a chunk must
    // drive both.
    void tick(MeetingTranscriber &meeting, int seconds)
    {
        for (int i = 0; i < seconds; ++i)
            meeting.tick();
    }
    void answer(int index, const QString &text) { uploads.pending[index].answer.fulfil(text); }
    void refuse(int index, std::exception_ptr error) { uploads.pending[index].answer.fail(error); }
    QStringList filesLeft() const { return QDir(dir.path()).entryList(QDir::Files); }

    QTemporaryDir dir;
    Uploads uploads;
    std::shared_ptr<std::function<void(QByteArray)>> sink;
    std::shared_ptr<int> pauses;
    bool consent = true;
    bool refuseCapture = false;
};

} // namespace

TEST_F(MeetingTest, MinutesReadInTheMeetingsOrderWithRecordedTimeLabels)
{
    // The clock counts 60 ticks before the pause and 5 after it, which gives the duration 1:05.
    // Had the 30 paused ticks counted, it would read 1:35. The 121 seconds of sound have no part
    // in that figure.
    MeetingTranscriber meeting(services());
    meeting.start();
    ASSERT_EQ(meeting.phase(), Phase::recording);
    tick(meeting, 60);
    speak(60);
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 1; }));
    meeting.pause();
    tick(meeting, 30); // paused time does not count
    meeting.resume();
    tick(meeting, 5);
    // One second more than a minute is enough to cut the second chunk. What can remain is too
    // short for a last chunk, so finish() below completes without a third answer.
    speak(61);
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 2; }));
    const QString firstFile = uploads.sentFiles.first();
    EXPECT_TRUE(QFileInfo(firstFile).fileName().startsWith(QStringLiteral("oru-meeting-")));
    EXPECT_EQ(QFileInfo(firstFile).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // The later minute is answered first, yet the transcript must keep the order of recording. The
    // blanks around the words must also be trimmed.
    answer(1, QStringLiteral("  second minute \n"));
    answer(0, QStringLiteral("first minute"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return meeting.transcript().count(QStringLiteral("minute")) == 2; }));
    EXPECT_EQ(meeting.transcript(), QStringLiteral("[0:00] first minute\n\n[1:00] second minute"));
    EXPECT_TRUE(filesLeft().isEmpty()) << "a minute's file goes once its words are in";

    auto finished = OruTest::start(meeting.finish());
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished->done; }));
    // There are two layers of optional here. The outer one is set when the coroutine returned a
    // value, the inner one when the meeting produced a document.
    ASSERT_TRUE(finished->value && *finished->value);
    const DocumentText::Doc &doc = **finished->value;
    EXPECT_TRUE(doc.name.startsWith(QStringLiteral("Meeting transcript \u2014 ")));
    EXPECT_EQ(doc.metadata, QStringLiteral("transcript"));
    EXPECT_TRUE(doc.body.startsWith(QStringLiteral("Meeting transcribed by O.ru\nStarted: ")));
    EXPECT_TRUE(doc.body.contains(QStringLiteral("\nDuration: 1:05\n\n[0:00] first minute")));
    EXPECT_EQ(meeting.phase(), Phase::done);
}

TEST_F(MeetingTest, AMinuteOutOfCreditIsKeptAndSentAgainOnResume)
{
    MeetingTranscriber meeting(services());
    meeting.start();
    tick(meeting, 60);
    speak(60);
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 1; }));
    // Running out of credit is treated apart from other failures: there is no automatic retry. The
    // microphone is paused, a marker stands in for the minute, and its file stays on disk so that
    // it can be sent again.
    refuse(0, std::make_exception_ptr(OruAPI::APIError::quotaExhausted()));
    ASSERT_TRUE(OruTest::spinUntil([&] { return meeting.phase() == Phase::needsCredit; }));
    EXPECT_EQ(meeting.transcript(), QStringLiteral("[0:00] [paused \u2014 out of credits]"));
    EXPECT_EQ(filesLeft().size(), 1) << "the minute's audio waits for the credit";
    EXPECT_EQ(*pauses, 1);

    meeting.resume();
    ASSERT_EQ(meeting.phase(), Phase::recording);
    // No new sound has been spoken, so this second upload can only come from resume() sending the
    // kept minute.
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 2; }));
    EXPECT_EQ(uploads.sentFiles.at(1), uploads.sentFiles.at(0)) << "the same minute goes again";
    answer(1, QStringLiteral("words after the top-up"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return meeting.transcript().contains(QStringLiteral("top-up")); }));
    // The words take the marker's place under the same label. Comparing the whole transcript would
    // reveal a marker left beside them.
    EXPECT_EQ(meeting.transcript(), QStringLiteral("[0:00] words after the top-up"));
    EXPECT_TRUE(filesLeft().isEmpty());
}

TEST_F(MeetingTest, AMinuteThatFailsTwiceIsMarkedAndItsFileRemoved)
{
    MeetingTranscriber meeting(services());
    meeting.start();
    speak(60);
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 1; }));
    // An ordinary failure is tried once more with no action from the person. The second failure is
    // final even though it is of a different kind, and the recording carries on through both.
    refuse(0, std::make_exception_ptr(OruAPI::APIError::http(500)));
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 2; })) << "one retry";
    refuse(1, std::make_exception_ptr(OruAPI::APIError::aiDataConsentRequired()));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !meeting.transcript().isEmpty(); }));
    EXPECT_EQ(meeting.transcript(), QStringLiteral("[0:00] [one minute could not be transcribed]"));
    EXPECT_TRUE(filesLeft().isEmpty());
    EXPECT_EQ(meeting.phase(), Phase::recording);

    // Under two seconds since the last minute: no last chunk at finish.
    speak(1.5);
    auto finished = OruTest::start(meeting.finish());
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished->done; }));
    // The count stays at the two tries of the first minute. A third upload would also leave
    // finish() waiting, because nothing here answers it.
    EXPECT_EQ(uploads.pending.size(), 2);
    ASSERT_TRUE(finished->value && *finished->value) << "failure markers still make a document";
}

TEST_F(MeetingTest, SilenceMakesNoDocumentAndDiscardLeavesNoFile)
{
    {
        MeetingTranscriber meeting(services());
        meeting.start();
        // Ten seconds do not fill a minute, so nothing is sent while recording. It is finish()
        // that cuts this remainder into a last chunk and then waits for its words.
        speak(10);
        auto finished = OruTest::start(meeting.finish());
        ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 1; }));
        answer(0, QStringLiteral("   "));
        ASSERT_TRUE(OruTest::spinUntil([&] { return finished->done; }));
        // The coroutine did return a value, but that value holds no document, because the answer
        // was blank after trimming.
        ASSERT_TRUE(finished->value);
        EXPECT_FALSE(finished->value->has_value());
        EXPECT_TRUE(filesLeft().isEmpty());
    }
    MeetingTranscriber meeting(services());
    meeting.start();
    speak(60);
    // The list of uploads belongs to the fixture and still holds the first meeting's entry, so the
    // count is two here. This second upload is deliberately left unanswered.
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 2 && !filesLeft().isEmpty(); }));
    meeting.discard();
    EXPECT_EQ(meeting.phase(), Phase::done);
    EXPECT_TRUE(filesLeft().isEmpty());
    // Pending work gets a chance to run after the discard. An upload that ends late must not add
    // words or a failure marker to the transcript.
    OruTest::drainEvents();
    EXPECT_TRUE(meeting.transcript().isEmpty());
}

TEST_F(MeetingTest, NothingIsRecordedWithoutConsentOrAMicrophone)
{
    consent = false;
    MeetingTranscriber meeting(services());
    meeting.start();
    EXPECT_EQ(meeting.phase(), Phase::idle);
    EXPECT_FALSE(meeting.errorMessageText().isEmpty());
    // `sink` is filled only by the capture factory, so a null pointer proves that consent was
    // checked before any capture was made.
    EXPECT_FALSE(sink) << "the microphone was never opened";
    // Finishing a meeting that never started must still complete, and it must leave the phase at
    // idle instead of moving it to done.
    auto finished = OruTest::start(meeting.finish());
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished->done; }));
    EXPECT_EQ(meeting.phase(), Phase::idle);

    consent = true;
    refuseCapture = true;
    MeetingTranscriber second(services());
    second.start();
    EXPECT_EQ(second.phase(), Phase::idle);
    EXPECT_EQ(second.errorMessageText(), QStringLiteral("Recording could not start."));
}

TEST(MeetingClock, LabelsAndTheWaveHeader)
{
    EXPECT_EQ(MeetingTranscriber::clockText(0), QStringLiteral("0:00"));
    EXPECT_EQ(MeetingTranscriber::clockText(65), QStringLiteral("1:05"));
    // 3723 seconds are 1 hour (3600), 2 minutes (120) and 3 seconds. Minutes gain a leading zero
    // only once there is an hour in front of them.
    EXPECT_EQ(MeetingTranscriber::clockText(3723), QStringLiteral("1:02:03"));
    const QByteArray wav = MeetingTranscriber::wavFile(QByteArray(8, '\0'));
    ASSERT_EQ(wav.size(), 44 + 8);
    EXPECT_EQ(wav.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out the first 8 bytes of the file, so it is the other 36 header bytes
    // plus the 8 bytes of sound.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), 36u + 8u);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 16000u);
    // Bytes per second: 16000 samples of two bytes on one channel make 32000. The field at offset
    // 40 counts the sound alone.
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), 8u);
}

TEST_F(MeetingTest, TheHubKeepsOneMeetingAndDeliversToTheConversationThatStartedIt)
{
    QList<std::pair<QString, QUuid>> delivered;
    // The hub is given both ends of its work: where a finished document goes, and how a
    // transcriber is made. Recording the conversation beside the body shows who received it.
    LiveMeetingHub hub([&](const DocumentText::Doc &doc, const QUuid &conversation) { delivered.append({doc.body, conversation}); },
                       [this](QObject *parent) { return new MeetingTranscriber(services(), parent); });
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    MeetingTranscriber *meeting = hub.transcriberForConversation(first);
    meeting->start();
    EXPECT_TRUE(hub.isLive());
    EXPECT_EQ(hub.transcriberForConversation(second), meeting) << "the second chat sees the first meeting";
    hub.conversationsDeleted(second);
    EXPECT_TRUE(hub.isLive()) << "another conversation's deletion leaves it alone";

    speak(30);
    auto ended = OruTest::start(hub.end());
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 1; }));
    EXPECT_TRUE(hub.ending());
    // The first end() is still waiting for its upload. A second call must return at once with
    // nothing, or the same meeting could be delivered twice.
    auto again = OruTest::start(hub.end());
    ASSERT_TRUE(OruTest::spinUntil([&] { return again->done; }));
    EXPECT_EQ(*again->value, LiveMeetingHub::EndOutcome::nothing);
    answer(0, QStringLiteral("decisions were made"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended->done; }));
    EXPECT_EQ(*ended->value, LiveMeetingHub::EndOutcome::attached);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered.first().second, first);
    // The hub lets go of a finished meeting, which is why the next request below gets a new
    // transcriber that belongs to the second conversation.
    EXPECT_FALSE(hub.transcriber());

    // Discarded while ending: the document is dropped.
    hub.transcriberForConversation(second)->start();
    speak(30);
    auto dropped = OruTest::start(hub.end());
    ASSERT_TRUE(OruTest::spinUntil([&] { return uploads.pending.size() == 2; }));
    // The deletion falls between the end of recording and the arrival of the words. The answer
    // still comes afterwards, and the delivery count must stay at one.
    hub.conversationsDeleted(second);
    answer(1, QStringLiteral("secret plans"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return dropped->done; }));
    EXPECT_EQ(*dropped->value, LiveMeetingHub::EndOutcome::nothing);
    EXPECT_EQ(delivered.size(), 1);

    // Deleting the meeting's own conversation while it records throws it away.
    hub.transcriberForConversation(first)->start();
    ASSERT_TRUE(hub.isLive());
    // No end() is running this time, so the meeting must be gone as soon as the call returns, with
    // no events processed in between.
    hub.conversationsDeleted(first);
    EXPECT_FALSE(hub.isLive());
    EXPECT_FALSE(hub.transcriber());
}

} // namespace MeetingTranscriberTests
