/*
 * Fetches one catalogue model over the network as a coroutine on Qt's event loop, and answers
 * whether a folder's model file can be read. The reply's signals do the streaming: each chunk is
 * bounded, written, hashed and counted in that order, while the coroutine waits for the reply to
 * end. The handlers only set flags and abort; the code after the wait decides which failure the
 * caller sees. Each failure found there removes the partial file before it throws.
 */
#include "oru/Speech/Local/ModelDownload.h"

#include "oru/Platform/Crypto.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Speech/Local/GgmlModelFile.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>

namespace ModelDownloadDetail {

// Picks the errors that reach the caller as LocalModelOffline. The rest, a refused connection or
// an HTTP error status among them, fall to the default and become a std::runtime_error.
bool isOffline(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

} // namespace ModelDownloadDetail

namespace ModelDownload {

// The parameters are taken by value because the coroutine outlives the call expression: references
// to a caller's temporaries would dangle after the first suspension.
QCoro::Task<void> fetch(LocalModelEntry entry, QString folder, std::function<void(double)> progress,
                        CancelToken token)
{
    using namespace ModelDownloadDetail;
    token.throwIfCancelled();
    if (const FileOps::Result made = PrivateFiles::makeFolder(folder); !made)
        throw std::runtime_error(("the model folder cannot be made: " + made.message).toStdString());
    const QString target = QDir(folder).filePath(entry.fileName);
    const QString part = target + QStringLiteral(".part");
    // There is no resuming: the hash and the byte count start from nothing, so bytes of an earlier
    // attempt must not stay in a file that is opened for appending.
    QFile::remove(part);
    if (const FileOps::Result created = PrivateFiles::createFile(part); !created)
        throw std::runtime_error(("the download file cannot be made: " + created.message).toStdString());
    auto file = std::make_shared<QFile>(part);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error("the download file cannot be opened");

    // Its secure connection uses the crypto library, set up our way first.
    Crypto::prepare();
    auto network = std::make_shared<QNetworkAccessManager>();
    QNetworkRequest request(entry.url);
    // Hosts of large files hand them over from another address; the checksum
    // pins the content wherever it comes from.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // get() returns at once and its signals come later from the event loop, so the handlers
    // connected below miss nothing.
    QNetworkReply *reply = network->get(request);
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto received = std::make_shared<qint64>(0);
    auto tooLong = std::make_shared<bool>(false);
    auto writeFailed = std::make_shared<bool>(false);
    OnceBox<void> finished;

    QObject::connect(reply, &QNetworkReply::readyRead, reply, [=] {
        const QByteArray chunk = reply->readAll();
        // Tested before the write, so the partial file never grows past the catalogued size. With
        // a size of 100 and 90 received, a chunk of 10 is taken and a chunk of 11 aborts.
        if (*received + chunk.size() > entry.size) {
            *tooLong = true;
            reply->abort();
            return;
        }
        if (file->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
            return;
        }
        hash->addData(chunk);
        *received += chunk.size();
        if (progress)
            progress(double(*received) / double(entry.size));
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.fulfil(); });
    // Aborting makes the reply emit finished, so cancelling wakes the same wait as a normal end.
    const CancelRegistration cancelHook = token.onCancel(reply, [reply] { reply->abort(); });

    co_await finished;
    // Deleted later, not here, since the coroutine may be running inside the reply's own finished
    // signal.
    reply->deleteLater();
    file->close();
    const auto discard = [&part] { QFile::remove(part); };
    if (token.isCancelled()) {
        discard();
        throw Cancelled();
    }
    // The two flags come before the reply's error: abort() leaves an error on the reply too, which
    // would hide the real cause behind a general download failure.
    if (*writeFailed) {
        discard();
        throw std::runtime_error("the download could not be written");
    }
    if (*tooLong) {
        discard();
        qCWarning(ORU_LOG_APP("speech")) << "the model download ran past its catalogued size - refused";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    if (reply->error() != QNetworkReply::NoError) {
        discard();
        if (isOffline(reply->error()))
            throw LocalModelOffline();
        throw std::runtime_error("the model download failed: " + reply->errorString().toStdString());
    }
    const QString sha = QString::fromLatin1(hash->result().toHex());
    // A short download fails on the count. toHex() writes lowercase digits, so the catalogue's
    // checksum must be lowercase as well.
    if (*received != entry.size || sha != entry.sha256) {
        discard();
        qCWarning(ORU_LOG_APP("speech")) << "the downloaded model is not the catalogued file (" << *received
                                         << "bytes) - deleted";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    if (const FileOps::Result synced = FileOps::syncFile(part); !synced)
        qCInfo(ORU_LOG_APP("speech")) << "the model file could not be synced:" << synced.message;
    // The partial file lies in the same folder, so this is a rename within one file system, and on
    // POSIX it replaces an older model in one step.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        discard();
        throw std::runtime_error("the model file could not be moved into place");
    }
}

// Looks only at the standard model's file name, and only at whether inspect() gives facts; it does
// not ask whether the weights are complete.
bool hasVocabulary(const QString &folder)
{
    const QString file = QDir(folder).filePath(LocalModelCatalogue::standard().fileName);
    return GgmlModelFile::inspect(file).has_value();
}

} // namespace ModelDownload
