/*
 * Checks how a picked voice becomes sound: its id is turned into a sample file, the file is
 * decoded in a coroutine and the samples go to an output. Part of this runs on the event loop, so
 * the tests drain events after a pick before they look at the result. The claims in AudioClaims
 * are shared by the process and decide whether a sample may play, so a test that takes one must
 * give it back.
 */
#include "oru/Speech/Playback/VoicePreview.h"

#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Playback/ServiceVoices.h"

#include "VoiceFakes.h"
#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace VoicePreviewTests {

namespace {

struct Harness
{
    QList<FakeOutput::Scheduled> played;
    QStringList decoded;
    bool busy = false;
    bool undecodable = false;
    std::unique_ptr<VoicePreview> preview;
    Harness()
    {
        VoicePreview::Parts parts;
        // The paths are made up and no such files need to exist, because decode is replaced too
        // and only turns the path into bytes that the tests can recognise.
        parts.sampleFile = [](const QString &id) -> std::optional<QString> {
            if (id == QLatin1String("marcus"))
                return std::nullopt; // a voice without a sample
            return QStringLiteral("/samples/") + id + QStringLiteral(".mp3");
        };
        // The path is taken by value so that the coroutine keeps its own copy, whatever becomes of
        // the caller's string.
        parts.decode = [this](QString path) -> QCoro::Task<std::optional<QByteArray>> {
            decoded.append(path);
            if (undecodable)
                co_return std::nullopt;
            co_return QByteArray("pcm:") + path.toUtf8();
        };
        parts.output = [this] { return std::make_unique<FakeOutput>(&played); };
        parts.audioBusy = [this] { return busy; };
        preview = std::make_unique<VoicePreview>(std::move(parts));
    }
    // The preview goes first, then the events it left behind are run while the lists they may
    // write to still exist. Members are destroyed only after this body.
    ~Harness()
    {
        preview.reset();
        OruTest::drainEvents();
    }
};

TEST(VoicePreview, PlaysOneSampleAtATimeAndOnlyWhileTheAudioIsFree)
{
    Harness h;
    h.preview->play(QStringLiteral("jack"));
    OruTest::drainEvents();
    ASSERT_EQ(h.played.size(), 1);
    EXPECT_EQ(h.played[0].samples, QByteArray("pcm:/samples/jack.mp3"));
    EXPECT_TRUE(h.preview->playing());

    h.preview->play(QStringLiteral("emily"));
    OruTest::drainEvents();
    // Stopping the fake output clears the list, so one entry means that the first sample was
    // stopped; two would mean both were playing.
    ASSERT_EQ(h.played.size(), 1) << "the earlier sample was stopped first";
    EXPECT_EQ(h.played[0].samples, QByteArray("pcm:/samples/emily.mp3"));

    // A claim stops the sample at once, and none starts while it is held.
    int owner = 0;
    // The address of owner is what identifies the claim; its value is not used. Releasing needs
    // the same address.
    AudioClaims::shared().claim(&owner);
    OruTest::drainEvents();
    EXPECT_TRUE(h.played.isEmpty());
    EXPECT_FALSE(h.preview->playing());
    h.preview->play(QStringLiteral("oliver"));
    OruTest::drainEvents();
    EXPECT_TRUE(h.played.isEmpty());
    AudioClaims::shared().release(&owner);
    h.preview->play(QStringLiteral("oliver"));
    OruTest::drainEvents();
    EXPECT_EQ(h.played.size(), 1) << "after the claim is given back a pick plays again";

    h.preview->stopPreview();
    EXPECT_TRUE(h.played.isEmpty());
}

TEST(VoicePreview, EndsSilentlyWhenItCannotPlay)
{
    Harness busy;
    busy.busy = true;
    busy.preview->play(QStringLiteral("jack"));
    OruTest::drainEvents();
    EXPECT_TRUE(busy.decoded.isEmpty()) << "a busy program does not even read the sample";

    Harness missing;
    missing.preview->play(QStringLiteral("marcus"));
    OruTest::drainEvents();
    EXPECT_TRUE(missing.decoded.isEmpty());
    EXPECT_TRUE(missing.played.isEmpty());

    Harness broken;
    // Unlike the two cases above, this one gets as far as decoding and fails there.
    broken.undecodable = true;
    broken.preview->play(QStringLiteral("jack"));
    OruTest::drainEvents();
    EXPECT_TRUE(broken.played.isEmpty());

    // A stop right after a pick leaves nothing playing.
    Harness late;
    late.preview->play(QStringLiteral("jack"));
    late.preview->stopPreview();
    OruTest::drainEvents();
    EXPECT_TRUE(late.played.isEmpty());

    // Ids that name no voice, here a relative path and an empty string, must give no file instead
    // of being joined into a path.
    EXPECT_EQ(VoicePreview::installedSample(QStringLiteral("../../etc/passwd")), std::nullopt);
    EXPECT_EQ(VoicePreview::installedSample(QString()), std::nullopt);
}


// No sample recordings are installed with the program: picking any voice
// with the live parts reads nothing, opens no sound output and leaves the
// audio free for its owners.
TEST(VoicePreview, WithoutInstalledSamplesEveryVoiceStaysSilent)
{
    int outputs = 0;
    // The audio is reported as free, so the silence below can't come from a busy program.
    VoicePreview::Parts parts = VoicePreview::liveParts([] { return false; });
    // Counts each request for an output. The null result is not used as long as the count stays at
    // zero.
    parts.output = [&outputs]() -> std::unique_ptr<SpeechOutput> {
        ++outputs;
        return nullptr;
    };
    VoicePreview preview(std::move(parts));
    // With no voices the loop would check nothing and the test would still pass.
    ASSERT_FALSE(OruVoiceOption::all().isEmpty());
    for (const OruVoiceOption &voice : OruVoiceOption::all()) {
        SCOPED_TRACE(voice.id.toStdString());
        EXPECT_EQ(VoicePreview::installedSample(voice.id), std::nullopt);
        preview.play(voice.id);
        OruTest::drainEvents();
        EXPECT_FALSE(preview.playing());
    }
    EXPECT_EQ(outputs, 0);
    EXPECT_FALSE(AudioClaims::shared().claimed()) << "the preview holds no claim";
}

} // namespace

} // namespace VoicePreviewTests
