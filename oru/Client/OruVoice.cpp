/*
 * Carries voice to and from the service: a recording goes up as a multipart upload and comes back
 * as a transcript, a text goes up as JSON and comes back as audio bytes. Both paths check consent
 * first, do file reading and request building on a worker, then send through the shared session. A
 * status of 200 yields the result; any other status is logged by number and thrown as an error
 * mapped for that kind of call. No state is kept between calls.
 */
#include "oru/Client/OruVoice.h"

#include "oru/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace OruAPI {

namespace {

const QLoggingCategory &voiceLog()
{
    return ORU_LOG_APP("client");
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError(QStringLiteral("the recording cannot be opened: ") + file.errorString());
    // readAll() returns whatever it got when a read fails midway, so the error state is checked
    // afterwards; without that a truncated recording would be uploaded as if complete.
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileReadError(QStringLiteral("the recording cannot be read: ") + file.errorString());
    return bytes;
}

} // namespace

// The result goes inside a quoted header value, so quotes and line breaks must not survive.
// "/tmp/my memo.m4a" gives "my_memo.m4a", and "/tmp/rec/" gives "rec" because trailing slashes are
// dropped first.
QString uploadFileName(const QUrl &fileURL)
{
    QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The root's last component is "/" itself; only an empty path has none.
    const QString last = path == QLatin1String("/") ? path : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (last.isEmpty())
        return QStringLiteral("audio.m4a");
    // Character by character as the person sees them (grapheme clusters): an
    // emoji or a letter with a combining accent becomes one "_".
    QString name;
    name.reserve(last.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, last);
    qsizetype start = 0;
    // toNextBoundary() returns -1 past the end, which fails end > start and ends the loop.
    for (qsizetype end = finder.toNextBoundary(); end > start; start = end, end = finder.toNextBoundary()) {
        const QStringView character = QStringView(last).sliced(start, end - start);
        // A cluster of several UTF-16 units maps to NUL, which no allowed range contains, so the
        // whole cluster becomes a single "_".
        const char16_t u = character.size() == 1 ? character.front().unicode() : u'\0';
        const bool allowed = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
                             || u == u'.' || u == u'_' || u == u'-';
        name += allowed ? QChar(u) : QLatin1Char('_');
    }
    return name;
}

QCoro::Task<UrlRequest> audioUploadRequest(QString path, QUrl fileURL)
{
    // Consent comes before the file is touched, so a refusal leaves the recording unread.
    requireAIDataConsent();

    const QString localPath = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    // The file is read, and the request built, off the calling thread.
    // Lambdas are bound to names before they are awaited: GCC 12 destroys a
    // closure written inside a co_await operand twice.
    auto readFile = [localPath] { return readWholeFile(localPath); };
    QByteArray bytes = co_await onWorker(std::move(readFile));
    // Only the UUID is upper-cased. A fresh one for each upload keeps the delimiter from turning
    // up inside the recording's bytes.
    const QByteArray boundary = "oru-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    auto build = [path] { return request(path, "POST"); };
    UrlRequest req = co_await onWorker(std::move(build));
    req.setHeader("content-type", "multipart/form-data; boundary=" + boundary);

    const QByteArray crlf = "\r\n";
    QByteArray body;
    body.reserve(bytes.size() + 256);
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + uploadFileName(fileURL).toUtf8() + "\"" + crlf;
    body += "Content-Type: application/octet-stream" + crlf + crlf;
    body += bytes;
    // The line break before the delimiter belongs to the delimiter, not to the recording, and the
    // trailing "--" marks the end of the last part.
    body += crlf + "--" + boundary + "--" + crlf;
    req.body = std::move(body);
    co_return req;
}

QCoro::Task<Transcript> transcribeVoice(QUrl fileURL, CancelToken token)
{
    UrlRequest req = co_await audioUploadRequest(QStringLiteral("/v1/voice/transcribe"), fileURL);
    const UrlResponse reply = co_await UrlSession::shared().data(std::move(req), token);
    if (reply.status == 200)
        co_return Transcript::decode(reply.body);
    qCInfo(voiceLog) << "transcription refused:" << reply.status;
    throw errorForStatus(StatusMapping::upload, reply.status, reply.body);
}

QCoro::Task<QByteArray> speak(QString text, QString language, std::optional<QString> voice, CancelToken token)
{
    requireAIDataConsent();
    auto build = [] { return request(QStringLiteral("/v1/voice/speak"), "POST"); };
    UrlRequest req = co_await onWorker(std::move(build));
    Json::Value body = Json::Value::object();
    body["text"] = Json::fromQString(text);
    body["language"] = Json::fromQString(language);
    // The key is written even without a voice, as an explicit null.
    body["voice"] = voice ? Json::fromQString(*voice) : Json::Value(nullptr);
    req.body = Json::write(body);
    const UrlResponse reply = co_await UrlSession::shared().data(std::move(req), token);
    if (reply.status == 200)
        co_return reply.body;
    qCInfo(voiceLog) << "speech refused:" << reply.status;
    throw errorForStatus(StatusMapping::speech, reply.status, reply.body);
}

} // namespace OruAPI
