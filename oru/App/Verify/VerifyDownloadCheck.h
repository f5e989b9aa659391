#pragma once
// One check of a dropped release, as a plain function of its files and of the
// steps it asks of the outside world, so it runs on any worker and tests can
// drive it with their own keys and hashes.
//
//   VerifyDownloadSteps   the signature test, the signer's name, a file's
//                         SHA-256; the live steps use the release key built
//                         into the program. Callable from any thread.
//   runVerifyDownloadCheck  reads the manifest and the signature, checks the
//                         signature and, after a good one, the disk image
//                         against its manifest line; gives the three rows.
//
// Release package kinds: this desktop's releases come as packages (".deb",
// ".appimage"); a disk image (".dmg") of the other platform is checked the
// same way. All of them are "the package" in the window's texts.
#include "oru/App/Verify/OruVerify.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

struct VerifyRow
{
    bool ok = false;
    QString text;
    bool operator==(const VerifyRow &) const = default;
};

struct VerifyDownloadOutcome
{
    // The manifest or the signature could not be read: only the verdict is
    // news; the rows of the last check stay as they were.
    bool filesUnreadable = false;
    std::optional<VerifyRow> signedBy;
    std::optional<VerifyRow> hashRow;
    VerifyRow verdict;
    bool operator==(const VerifyDownloadOutcome &) const = default;
};

class VerifyDownloadSteps
{
public:
    virtual ~VerifyDownloadSteps();
    virtual OruVerify::Result verifySignature(const QByteArray &manifest, const QString &signatureText) = 0;
    virtual std::optional<QString> signerName() = 0;
    // Lower-case hexadecimal SHA-256 of the file's bytes; absent when unreadable.
    virtual std::optional<QString> sha256Hex(const QString &path) = 0;

    // The installed steps; the live ones when none is installed.
    static std::shared_ptr<VerifyDownloadSteps> shared();
    // nullptr restores the live steps.
    static void install(std::shared_ptr<VerifyDownloadSteps> steps);
};

class LiveVerifyDownloadSteps : public VerifyDownloadSteps
{
public:
    OruVerify::Result verifySignature(const QByteArray &manifest, const QString &signatureText) override;
    std::optional<QString> signerName() override;
    std::optional<QString> sha256Hex(const QString &path) override;
};

namespace VerifyDownloadTexts {
inline constexpr const char *kUnreadableFiles = "Could not read the dropped files.";
inline constexpr const char *kDropDmg = "Drop the package to finish verification.";
inline constexpr const char *kDoNotInstall = "Do not install this download.";
inline constexpr const char *kUnreadableDmg = "Could not read the package.";
inline constexpr const char *kMatched = "Matched manifest hash";
inline constexpr const char *kMismatch = "The package does NOT match the signed manifest.";
inline constexpr const char *kFallbackSigner = "O.ru release key";
inline constexpr const char *kSignatureFailed = "Signature check failed.";
QString noEntry(const QString &fileName);      // "The signed manifest has no entry for <name>."
QString readyToInstall(const QString &fileName); // "Ready to install <name>"
} // namespace VerifyDownloadTexts

// How the digest of a disk image is read: mapped into memory in one pass
// (falling back to reading when the file cannot be mapped), or read in chunks.
enum class HashRead { mapped, chunked };
// Lower-case hexadecimal SHA-256 of a file; absent when it cannot be read.
std::optional<QString> sha256OfFile(const QString &path, HashRead read = HashRead::mapped);

// The signing time as the person's locale writes an abbreviated date and a
// short time, in local time ("Dec 14, 2026, 2:05 PM").
QString signingTimeText(const QDateTime &when, const QLocale &locale);

// The largest manifest or signature file read; a release's are a few hundred
// bytes, and a mistaken drop of a large file must not fill the memory.
inline constexpr qint64 kMaxSmallFileBytes = 16 * 1024 * 1024;

// The check itself; never on the interface thread (it reads and hashes files).
VerifyDownloadOutcome runVerifyDownloadCheck(const QUrl &manifest, const QUrl &signature,
                                             const std::optional<QUrl> &diskImage, VerifyDownloadSteps &steps,
                                             const QLocale &locale = QLocale());
