/*
 * Turns a dropped manifest, signature and optional package into result rows, stopping at the first
 * step that fails. The two small files are read whole, the signature is tested over the manifest's
 * raw bytes, and only then are those same bytes parsed for the line that names the package and its
 * expected hash. The signature test, signer name and package hash go through a replaceable steps
 * object, kept in one process-wide slot behind a mutex. Failures travel as absent values or as
 * rows with ok false.
 */
#include "oru/App/Verify/VerifyDownloadCheck.h"

#include "oru/App/Verify/VerifyLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QStorageInfo>

namespace {

// A function-local static is built on first use, so the lock works even when called during another
// file's static initialisation.
QMutex &stepsMutex()
{
    static QMutex mutex;
    return mutex;
}

// Returns the slot itself, not a copy, so callers must hold stepsMutex() while they use the
// reference. A null slot means the live steps are still to be created.
std::shared_ptr<VerifyDownloadSteps> &installedSteps()
{
    static std::shared_ptr<VerifyDownloadSteps> steps;
    return steps;
}

// A mapping of a file on another machine can vanish under the reader (the
// process would take a bus error), so such files are read instead.
bool safeToMap(const QString &path)
{
    static const QStringList remote = {
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"), QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("9p"), QStringLiteral("afs"), QStringLiteral("ceph"),
    };
    const QString type = QString::fromLatin1(QStorageInfo(path).fileSystemType());
    // The prefix test catches subtypes such as "fuse.sshfs". It also takes in local "fuseblk"
    // disks, which are then simply read in chunks.
    return !remote.contains(type) && !type.startsWith(QStringLiteral("fuse"));
}

std::optional<QString> hashChunked(QFile &file)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() starts at the current position, so the rewind makes the digest cover the whole
    // file.
    if (!file.seek(0) || !hash.addData(&file)) {
        qCWarning(verifyLog) << "reading a disk image failed:" << file.errorString() << "- it counts as unreadable";
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Absent means the file was not local, failed to open or read, or was too large. An empty file is
// a success and gives empty bytes.
std::optional<QByteArray> readSmall(const QUrl &url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) {
        qCInfo(verifyLog) << "a dropped file could not be opened:" << Log::masked(url.fileName());
        return std::nullopt;
    }
    if (file.size() > kMaxSmallFileBytes) {
        qCInfo(verifyLog) << "a dropped manifest or signature is too large to be one:" << file.size() << "bytes";
        return std::nullopt;
    }
    // Asking for one byte over the limit exposes a file that grew after the size test or reports a
    // size of 0. Exactly 16 MiB passes; one byte more is refused below.
    QByteArray bytes = file.read(kMaxSmallFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxSmallFileBytes) {
        qCInfo(verifyLog) << "a dropped file could not be read:" << file.errorString();
        return std::nullopt;
    }
    return bytes;
}

QString signerRowText(VerifyDownloadSteps &steps, const std::optional<QDateTime> &signedAt, const QLocale &locale)
{
    QString text = steps.signerName().value_or(QString::fromLatin1(VerifyDownloadTexts::kFallbackSigner));
    if (signedAt)
        text += QStringLiteral(" on ") + signingTimeText(*signedAt, locale);
    return text;
}

// The hash row for a disk image after a good signature.
VerifyRow diskImageRow(const QByteArray &manifest, const QUrl &diskImage, VerifyDownloadSteps &steps)
{
    using namespace VerifyDownloadTexts;
    const QString name = diskImage.fileName();
    // An accented letter can be one code point or a letter plus a combining mark. Composing both
    // sides lets the two spellings match, while the messages keep the name as dropped.
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    const QList<OruVerify::ManifestEntry> entries = OruVerify::parseManifest(OruVerify::utf8Text(manifest).value_or(QString()));
    // The comparison is case-sensitive, and the first matching line wins if a name is repeated.
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const OruVerify::ManifestEntry &e) {
        return e.name.normalized(QString::NormalizationForm_C) == wanted;
    });
    if (entry == entries.end())
        return {false, noEntry(name)};
    const auto digest = diskImage.isLocalFile() ? steps.sha256Hex(diskImage.toLocalFile()) : std::nullopt;
    if (!digest)
        return {false, QString::fromLatin1(kUnreadableDmg)};
    // A plain text comparison, so a steps implementation must return lower-case hex, as the
    // manifest entries hold it.
    if (*digest != entry->sha256)
        return {false, QString::fromLatin1(kMismatch)};
    return {true, QString::fromLatin1(kMatched)};
}

} // namespace

VerifyDownloadSteps::~VerifyDownloadSteps() = default;

std::shared_ptr<VerifyDownloadSteps> VerifyDownloadSteps::shared()
{
    // One lock spans the test, the creation and the copy, so concurrent first callers get the same
    // object. The returned pointer keeps the steps alive for a running check even if install()
    // replaces them.
    QMutexLocker lock(&stepsMutex());
    if (!installedSteps())
        installedSteps() = std::make_shared<LiveVerifyDownloadSteps>();
    return installedSteps();
}

void VerifyDownloadSteps::install(std::shared_ptr<VerifyDownloadSteps> steps)
{
    QMutexLocker lock(&stepsMutex());
    // Null just empties the slot, and the next shared() fills it. A replaced object losing its
    // last owner here is destroyed under the lock, so its destructor must not call shared() or
    // install().
    installedSteps() = std::move(steps);
}

OruVerify::Result LiveVerifyDownloadSteps::verifySignature(const QByteArray &manifest, const QString &signatureText)
{
    return OruVerify::verify(manifest, signatureText);
}

std::optional<QString> LiveVerifyDownloadSteps::signerName()
{
    return OruVerify::releaseKeyUserID();
}

std::optional<QString> LiveVerifyDownloadSteps::sha256Hex(const QString &path)
{
    return sha256OfFile(path);
}

QString VerifyDownloadTexts::noEntry(const QString &fileName)
{
    return QStringLiteral("The signed manifest has no entry for ") + fileName + QStringLiteral(".");
}

QString VerifyDownloadTexts::readyToInstall(const QString &fileName)
{
    return QStringLiteral("Ready to install ") + fileName;
}

std::optional<QString> sha256OfFile(const QString &path, HashRead read)
{
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        qCInfo(verifyLog) << "a disk image could not be opened:" << Log::masked(QFileInfo(path).fileName());
        return std::nullopt;
    }
    // An empty file cannot be mapped, so it goes to the chunked path and gets the digest of zero
    // bytes rather than an absent result.
    if (read == HashRead::mapped && file.size() > 0 && safeToMap(path)) {
        if (uchar *bytes = file.map(0, file.size())) {
            const QByteArray digest = QCryptographicHash::hash(
                QByteArrayView(reinterpret_cast<const char *>(bytes), file.size()), QCryptographicHash::Sha256);
            // The digest owns its bytes, so the mapping can go now, but not before hashing ends,
            // since the view above copies nothing.
            file.unmap(bytes);
            return QString::fromLatin1(digest.toHex());
        }
        qCInfo(verifyLog) << "a disk image could not be mapped:" << file.errorString() << "- reading it instead";
    }
    return hashChunked(file);
}

QString signingTimeText(const QDateTime &when, const QLocale &locale)
{
    // The locale's long date without the weekday, with the month abbreviated.
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    // Four d's are the weekday name, so "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy"; the single d
    // of the day number stays. The next step makes it "MMM d, yyyy".
    dateFormat.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The short time without seconds (some locales keep them in it).
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // "h:mm:ss AP" becomes "h:mm AP", and "HH.mm.ss" becomes "HH.mm".
    timeFormat.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    // Converted once, before splitting, so date and time agree: 23:30 UTC shown at UTC+2 is 01:30
    // on the next day.
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QStringLiteral(", ")
        + locale.toString(local.time(), timeFormat);
}

VerifyDownloadOutcome runVerifyDownloadCheck(const QUrl &manifest, const QUrl &signature,
                                             const std::optional<QUrl> &diskImage, VerifyDownloadSteps &steps,
                                             const QLocale &locale)
{
    using namespace VerifyDownloadTexts;
    VerifyDownloadOutcome outcome;
    const auto manifestBytes = readSmall(manifest);
    const auto signatureBytes = readSmall(signature);
    // Only the signature must be text. The manifest stays as bytes because the signature covers
    // them exactly, line endings included.
    const auto signatureText = signatureBytes ? OruVerify::utf8Text(*signatureBytes) : std::nullopt;
    if (!manifestBytes || !signatureText) {
        outcome.filesUnreadable = true;
        outcome.verdict = {false, QString::fromLatin1(kUnreadableFiles)};
        return outcome;
    }

    const OruVerify::Result result = steps.verifySignature(*manifestBytes, *signatureText);
    if (!result.ok) {
        outcome.signedBy = VerifyRow{false, result.message.value_or(QString::fromLatin1(kSignatureFailed))};
        outcome.verdict = {false, QString::fromLatin1(kDoNotInstall)};
        return outcome; // the disk image is not read after a bad signature
    }
    outcome.signedBy = VerifyRow{true, signerRowText(steps, result.signedAt, locale)};
    if (!diskImage) {
        // A good signature alone never gives an ok verdict; the signer row is good, but the
        // verdict asks for the package.
        outcome.verdict = {false, QString::fromLatin1(kDropDmg)};
        return outcome;
    }
    // Uses the bytes that were just verified. Reading the manifest from disk again could pick up
    // content the signature does not cover.
    outcome.hashRow = diskImageRow(*manifestBytes, *diskImage, steps);
    outcome.verdict = outcome.hashRow->ok ? VerifyRow{true, readyToInstall(diskImage->fileName())}
                                          : VerifyRow{false, QString::fromLatin1(kDoNotInstall)};
    return outcome;
}
