/*
 * Checks the voice calls against a fake service: the name given to an uploaded recording, the
 * exact multipart body, the JSON sent for speech, and how replies become results or errors. The
 * tests that build a request or make a call first allow consent; those that need a reply set it on
 * the fake before running the coroutine, then look at the result or at the requests the fake
 * recorded. The two status tables differ on 429: transcription reports tooManyRequests whatever
 * the body says, speech only for the error "too_many_concurrent".
 */
#include "ClientFixture.h"

#include "oru/Client/OruVoice.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace VoiceTests {

using namespace ClientTest;
using OruAPI::APIError;
using Reply = FakeService::Reply;

namespace {

class VoiceTest : public Fixture
{
protected:
    // Writes the bytes under the given name, which matters because the upload name is made from
    // it. The file is closed when the function returns, so the content is complete before the
    // caller uses the URL. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    QUrl recording(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(home.root()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return QUrl::fromLocalFile(path);
    }
};

// Only the URL is looked at, so none of these files has to exist. In the first row the space and
// the opening bracket give two underscores in a row and the closing bracket gives the last one.
TEST_F(VoiceTest, UploadFileNames)
{
    const std::pair<QString, QString> cases[] = {
        {"/tmp/Meeting notes (2).m4a", "Meeting_notes__2_.m4a"},
        {"/tmp/voice-1_a.wav", "voice-1_a.wav"},
        {QString::fromUtf8("/tmp/\u00e9\u00e9"), "__"},
        {"/tmp/()", "__"},
        // One "_" per character as the person sees it, not per UTF-16 unit.
        {QString::fromUtf8("/tmp/\U0001F600.m4a"), "_.m4a"},
        {QString::fromUtf8("/tmp/Cafe\u0301 take 2.m4a"), "Caf__take_2.m4a"},
        {QString::fromUtf8("/tmp/\U0001F468\u200D\U0001F469\u200D\U0001F467.wav"), "_.wav"},
    };
    // The family emoji is five code points in eight UTF-16 units and still gives one "_"; "e" with
    // its combining accent is also one, and the space after it adds the second in "Caf__take".
    for (const auto &[path, name] : cases)
        EXPECT_EQ(OruAPI::uploadFileName(QUrl::fromLocalFile(path)), name) << path.toStdString();
    // A URL without any file name falls back to a fixed one.
    EXPECT_EQ(OruAPI::uploadFileName(QUrl()), QStringLiteral("audio.m4a"));
}

TEST_F(VoiceTest, UploadIsOneMultipartPartWithTheRecording)
{
    allowConsent();
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end it at once; the 22 bytes take in the literal's own closing zero. The line that
    // looks like a boundary must pass through unchanged.
    const QByteArray audio("\x00\x01\r\n--oru-fake\r\nbytes", 22);
    const UrlRequest req = run(OruAPI::audioUploadRequest("/v1/voice/transcribe", recording("Meeting notes (2).m4a", audio)));

    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.url.path(), "/v1/voice/transcribe");
    EXPECT_EQ(req.timeout, std::chrono::milliseconds(60000));
    const QByteArray type = req.header("content-type");
    const QRegularExpression shape(QStringLiteral(
        "^multipart/form-data; boundary=oru-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(shape.match(QString::fromLatin1(type)).hasMatch()) << type.toStdString();
    EXPECT_EQ(req.headers.size(), 2) << "identity and content type only";
    // The boundary is taken from the header, 9 being the length of "boundary=", so the expected
    // body below can be built for whatever value this request got.
    const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);

    const QByteArray expected = "--" + boundary + "\r\n"
                                "Content-Disposition: form-data; name=\"file\"; filename=\"Meeting_notes__2_.m4a\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n"
                                + audio + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(req.body, expected);
}

TEST_F(VoiceTest, UnreadableRecordingFailsBeforeAnyRequest)
{
    allowConsent();
    const auto failure = failureOf(OruAPI::transcribeVoice(QUrl::fromLocalFile(home.root() + "/gone.m4a")));
    EXPECT_TRUE(as<OruAPI::FileReadError>(failure));
    // Lets pending events run first, so that a request still on its way would be counted.
    drainEvents();
    EXPECT_EQ(fake.requestCount(), 0);
}

TEST_F(VoiceTest, TranscriptionStatusTable)
{
    allowConsent();
    const QUrl file = recording("a.m4a", "audio");
    // A 201 with a complete transcript is still an error: only 200 counts as success. The 429 rows
    // show that neither a body nor its absence changes the result.
    const std::pair<Reply, std::optional<APIError>> cases[] = {
        {Reply::json(429, {{"error", "anything"}}), APIError::tooManyRequests()},
        {Reply::empty(429), APIError::tooManyRequests()},
        {Reply::json(402, {{"error", "insufficient_for_research"}}), APIError::quotaExhausted()},
        {Reply::json(500, {}), APIError::http(500)},
        {Reply::json(201, {{"text", "t"}, {"language", "en"}}), APIError::http(201)},
    };
    for (const auto &[reply, error] : cases) {
        fake.on("POST", "/v1/voice/transcribe", reply);
        EXPECT_EQ(as<APIError>(failureOf(OruAPI::transcribeVoice(file))), error);
    }
    fake.on("POST", "/v1/voice/transcribe", Reply::json(200, {{"text", "hello there"}, {"language", "en"}}));
    EXPECT_EQ(run(OruAPI::transcribeVoice(file)), (OruAPI::Transcript{"hello there", "en"}));
    // The table above sent requests to the same path, so the last one is the upload that
    // succeeded.
    const auto sent = fake.requests("POST", "/v1/voice/transcribe").last();
    const auto parts = sent.multipart();
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 1);
    EXPECT_EQ(parts->at(0).name, "file");
    EXPECT_EQ(parts->at(0).filename, "a.m4a");
    EXPECT_EQ(parts->at(0).body, "audio");

    // A 200 without the language fails as a JSON type error, not as an APIError.
    fake.on("POST", "/v1/voice/transcribe", Reply::json(200, {{"text", "no language"}}));
    EXPECT_TRUE(as<Json::TypeError>(failureOf(OruAPI::transcribeVoice(file))));
}

TEST_F(VoiceTest, SpeechSendsTextLanguageAndVoiceOrNull)
{
    allowConsent();
    // The counted length keeps the audio independent of its content; speak must return these 13
    // bytes unchanged.
    const QByteArray mp3("ID3\x04mp3-bytes", 13);
    fake.on("POST", "/v1/voice/speak", Reply::bytes(200, mp3, "audio/mpeg"));
    EXPECT_EQ(run(OruAPI::speak("Hello", "en", std::nullopt)), mp3);
    EXPECT_EQ(run(OruAPI::speak("Hallo", "de", QStringLiteral("warm"))), mp3);
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].json(), nlohmann::json({{"text", "Hello"}, {"language", "en"}, {"voice", nullptr}}));
    // A missing voice is sent as an explicit null and the key is not dropped; the raw text is
    // checked besides the parsed value.
    EXPECT_TRUE(sent[0].body.contains("\"voice\":null"));
    EXPECT_EQ(sent[1].json(), nlohmann::json({{"text", "Hallo"}, {"language", "de"}, {"voice", "warm"}}));
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
}

TEST_F(VoiceTest, SpeechStatusTable)
{
    allowConsent();
    // Both the status and the error text count for tooManyRequests: a 429 with another text or
    // none stays a plain http(429), and the same text with a 503 stays http(503). A 402 needs no
    // body.
    const std::pair<Reply, APIError> cases[] = {
        {Reply::json(429, {{"error", "too_many_concurrent"}}), APIError::tooManyRequests()},
        {Reply::json(429, {{"error", "slow_down"}}), APIError::http(429)},
        {Reply::empty(429), APIError::http(429)},
        {Reply::json(402, {{"error", "insufficient_for_research"}}), APIError::quotaExhausted()},
        {Reply::empty(402), APIError::quotaExhausted()},
        {Reply::json(503, {{"error", "too_many_concurrent"}}), APIError::http(503)},
    };
    for (const auto &[reply, error] : cases) {
        fake.on("POST", "/v1/voice/speak", reply);
        EXPECT_EQ(as<APIError>(failureOf(OruAPI::speak("x", "en", std::nullopt))), error);
    }
}

} // namespace

}  // namespace VoiceTests
