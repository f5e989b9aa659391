// The speech engine on generated models: what the model file reader accepts,
// the checks before a first load, and real recognition (load, features,
// encoder, decoder) whose words are nonsense but whose structure is not.
#include "oru/Platform/Async.h"
#include "oru/Speech/Local/GgmlModelFile.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "oru/Speech/Local/MediaDecoder.h"
#include "oru/Speech/Local/SpeechRecognizer.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"
#include "support/TinyWhisperModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace LocalSpeechEngineTests {

namespace {

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A model folder holding `bytes` under the catalogue's file name, with the
// catalogue pinned to `pinned` (the bytes' own identity by default).
struct ModelFolder
{
    QTemporaryDir dir;
    QString folder() const { return dir.path(); }

    // Writes bytes to disk but takes the catalogue's size and checksum from pinned, so a test can
    // put a file in place that differs from the one the catalogue describes.
    void install(const QByteArray &bytes, std::optional<QByteArray> pinned = std::nullopt)
    {
        const QByteArray identity = pinned.value_or(bytes);
        LocalModelEntry entry;
        entry.name = QStringLiteral("Test model");
        entry.fileName = QStringLiteral("test-model.bin");
        entry.url = QUrl(QStringLiteral("http://127.0.0.1/test-model.bin"));
        entry.size = identity.size();
        entry.sha256 = sha(identity);
        LocalModelCatalogue::install(QList<LocalModelEntry>{entry});
        QFile file(QDir(folder()).filePath(entry.fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed when this function returns, so the whole content is on disk before a
        // recognizer opens it.
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The catalogue override is shared by the process and is dropped here. Two of these must not
    // be alive together, since the second would replace the first one's entry.
    ~ModelFolder() { LocalModelCatalogue::install(std::nullopt); }
};

// Two sine waves, at about 127 and 789 Hz at 16000 samples a second, whose sum stays within 0.4 of
// zero. 40 seconds give 640000 samples.
std::vector<float> tones(double seconds)
{
    std::vector<float> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * float(std::sin(double(i) * 0.05)) + 0.1f * float(std::sin(double(i) * 0.31));
    return samples;
}

// Only the creation is tried and the recognizer is dropped. A model that does load is recorded as
// a failure, so the value returned after it does not matter.
LocalDictationError::Kind failureOf(const QString &folder)
{
    try {
        makeWhisperRecognizer(folder);
    } catch (const LocalDictationError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "the model loaded";
    return LocalDictationError::Kind::modelBusy;
}

} // namespace

TEST(GgmlModelFile, AWholeModelIsCompleteAndACutOneIsNot)
{
    QTemporaryDir dir;
    const QByteArray whole = TinyWhisperModel::bytes();
    const struct
    {
        const char *name;
        QByteArray bytes;
        // Reading and completeness are separate answers: a file cut inside its weights still has a
        // readable header and yields facts, while one with no valid header yields none.
        bool reads;
        bool complete;
    } cases[] = {
        {"whole", whole, true, true},
        {"vocabulary only", TinyWhisperModel::headerOnly(), true, false},
        {"cut inside the weights", whole.left(whole.size() - 1000), true, false},
        {"not a model", QByteArray("RIFF....WAVEfmt "), false, false},
        {"empty", QByteArray(), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        const std::optional<GgmlModelFile::Facts> facts = GgmlModelFile::inspect(path);
        ASSERT_EQ(facts.has_value(), c.reads);
        if (facts) {
            EXPECT_EQ(facts->complete(), c.complete);
            // Also checked for the incomplete files, because these numbers come from the header
            // and do not depend on the weights being there.
            EXPECT_EQ(facts->audioLayers, 4);
            // 11 + 60 + 96 = 167 tensors.
            EXPECT_EQ(facts->expectedTensors, 11 + 15 * 4 + 24 * 4);
        }
    }
}

// The weights are generated, so the words cannot be predicted. The test checks the structure
// instead: one result, some text, and segments whose times are in order and within the sound.
TEST(WhisperRecognizer, AGeneratedModelHearsStretchesWithTimesInOrder)
{
    ModelFolder model;
    model.install(TinyWhisperModel::bytes());
    const std::shared_ptr<SpeechRecognizer> recognizer = makeWhisperRecognizer(model.folder());
    ASSERT_TRUE(recognizer->loaded());
    const QList<RecognizerResult> results =
        recognizer->transcribe(tones(40), SpeechRecognizer::Timing::segments, [] { return true; });
    ASSERT_EQ(results.size(), 1);
    const QList<RecognizedSegment> &segments = results.first().segments;
    ASSERT_FALSE(segments.isEmpty());
    EXPECT_FALSE(results.first().text.trimmed().isEmpty());
    double last = 0;
    for (const RecognizedSegment &segment : segments) {
        // Starts may fall back by 10 ms at most, which leaves room for rounding. The end may pass
        // the 40 seconds by half a second.
        EXPECT_GE(segment.start, last - 0.01);
        EXPECT_LE(segment.start, segment.end);
        EXPECT_LE(segment.end, 40.5);
        last = segment.start;
    }
    // Forty seconds are two of the engine's stretches.
    EXPECT_GT(segments.last().start, 25.0);

    // The same object is emptied and filled again, which is what the runtime does with an idle
    // model.
    recognizer->unloadModels();
    EXPECT_FALSE(recognizer->loaded());
    recognizer->loadModels();
    EXPECT_TRUE(recognizer->loaded());
}

TEST(WhisperRecognizer, AStopEndsTheWorkWithCancelled)
{
    ModelFolder model;
    model.install(TinyWhisperModel::bytes());
    const std::shared_ptr<SpeechRecognizer> recognizer = makeWhisperRecognizer(model.folder());
    int asked = 0;
    // Answers true twice and false from the third question on, so the stop arrives after the work
    // was allowed to begin.
    EXPECT_THROW(recognizer->transcribe(tones(60), SpeechRecognizer::Timing::segments, [&asked] { return ++asked < 3; }),
                 Cancelled);
}

TEST(WhisperRecognizer, FilesThatAreNotTheCataloguedModelNeverLoad)
{
    const QByteArray whole = TinyWhisperModel::bytes();
    const QByteArray header = TinyWhisperModel::headerOnly();
    // The engine accepts a file that stops after its vocabulary and then
    // "transcribes" to nothing while reporting success: refused before it.
    {
        // The file is pinned to itself, so its size and checksum both match the catalogue; only
        // the check for missing weights can refuse it.
        ModelFolder model;
        model.install(header);
        EXPECT_EQ(failureOf(model.folder()), LocalDictationError::Kind::incompleteDownload);
    }
    {
        ModelFolder model;
        QByteArray changed = whole;
        // Changes one byte close to the end. Size and header stay right, so the checksum is what
        // refuses the file.
        changed[changed.size() - 3] = char(changed[changed.size() - 3] ^ 0x5a);
        model.install(changed, whole);
        EXPECT_EQ(failureOf(model.folder()), LocalDictationError::Kind::incompleteDownload);
    }
    {
        ModelFolder model;
        // Half a file under the whole model's identity, so neither size nor checksum fits.
        model.install(whole.left(whole.size() / 2), whole);
        EXPECT_EQ(failureOf(model.folder()), LocalDictationError::Kind::incompleteDownload);
    }
    {
        ModelFolder model;
        model.install(whole);
        // Removed after the install, so the catalogue still names the file. A missing file has a
        // kind of its own, apart from a damaged one.
        QFile::remove(QDir(model.folder()).filePath(QStringLiteral("test-model.bin")));
        EXPECT_EQ(failureOf(model.folder()), LocalDictationError::Kind::modelNotInstalled);
    }
}

// Each bad variant changes one field of a list that parses, so the refusal can only come from that
// field. One bad entry makes the whole parse return nothing.
TEST(LocalModelCatalogue, AnOverrideNamesPlainFilesAndFullHashesOnly)
{
    const QByteArray good = R"({"models":[{"name":"Tiny","file":"tiny.bin","url":"http://127.0.0.1:9/tiny.bin",
        "size":10,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","sizeText":"10 B"}]})";
    const std::optional<QList<LocalModelEntry>> parsed = LocalModelCatalogue::parse(good);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 1);
    EXPECT_EQ(parsed->first().fileName, QStringLiteral("tiny.bin"));
    EXPECT_EQ(parsed->first().size, 10);
    // A path out of the folder, a name with a leading dot and a name with a subfolder: the name is
    // used to build a path inside the model folder, so it has to be a plain one.
    for (const char *bad : {R"("file":"../tiny.bin")", R"("file":".hidden")", R"("file":"a/b.bin")"}) {
        QByteArray json = good;
        json.replace(R"("file":"tiny.bin")", bad);
        EXPECT_FALSE(LocalModelCatalogue::parse(json)) << bad;
    }
    QByteArray shortHash = good;
    // Four hex digits in place of the 64 that a SHA-256 has.
    shortHash.replace("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "0123");
    EXPECT_FALSE(LocalModelCatalogue::parse(shortHash));
    QByteArray ftp = good;
    ftp.replace("http://127.0.0.1:9/tiny.bin", "ftp://127.0.0.1/tiny.bin");
    EXPECT_FALSE(LocalModelCatalogue::parse(ftp));
}

TEST(MediaDecoder, AStretchOfAWavFileComesBackAt16kHzMono)
{
    QTemporaryDir dir;
    // Two seconds of 16 kHz samples: the first second silent, the second loud.
    QByteArray pcm(16000 * 2 * 2, '\0');
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    // Sample 16000 is the start of the second second. 12000 of 32768 is about 0.37 as a float,
    // which is why the loud part is tested against 0.3.
    for (int i = 16000; i < 32000; ++i)
        samples[i] = qint16(i % 2 ? 12000 : -12000);
    const QString path = dir.filePath(QStringLiteral("two.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(MeetingTranscriber::wavFile(pcm));
    file.close();

    EXPECT_NEAR(MediaDecoder::duration(path), 2.0, 0.05);
    const std::vector<float> all = MediaDecoder::samples(path);
    // 400 samples are 25 ms, the room left for a decoder that adds or drops a little at the edges.
    EXPECT_NEAR(double(all.size()), 32000.0, 400.0);
    const std::vector<float> second = MediaDecoder::samples(path, 1.0, 2.0);
    ASSERT_NEAR(double(second.size()), 16000.0, 400.0);
    float loudest = 0;
    for (float value : second)
        loudest = std::max(loudest, std::abs(value));
    EXPECT_GT(loudest, 0.3f);
    // Ends 100 ms before the loud part, so a small shift in the cut does not bring loud samples
    // into the quiet stretch.
    const std::vector<float> first = MediaDecoder::samples(path, 0.0, 0.9);
    float quiet = 0;
    for (float value : first)
        quiet = std::max(quiet, std::abs(value));
    EXPECT_LT(quiet, 0.01f);

    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("just words, no sound");
    notes.close();
    EXPECT_THROW(MediaDecoder::samples(text), MediaDecoder::Undecodable);
    int asked = 0;
    // The second question is answered with false, so even two seconds of sound must ask at least
    // twice, and the stop comes out as Cancelled and not as Undecodable.
    EXPECT_THROW(MediaDecoder::samples(path, 0, -1, [&asked] { return ++asked < 2; }), Cancelled);
}

} // namespace LocalSpeechEngineTests
