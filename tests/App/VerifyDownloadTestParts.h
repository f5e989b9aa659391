#pragma once
// Stand-ins for the Verify Download window's tests: steps that check against
// a key made in the test (optionally holding each signature test until the
// test lets it go), a desktop that records instead of opening windows, and a
// folder of release files.
#include "oru/App/Verify/VerifyDownloadCheck.h"
#include "oru/App/Verify/VerifyDownloadDesktop.h"

#include "support/PgpTestSigner.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

namespace VerifyTest {

inline const PgpTest::Key &releaseKey()
{
    static const PgpTest::Key key = PgpTest::Key::generate(2048);
    return key;
}
inline const QString kSigner = QStringLiteral("Test Release <release@example.org>");

// Checks against the test's own release key; each signature test can be
// held until released (gate on), so a test decides which check ends first.
class KeySteps : public VerifyDownloadSteps
{
public:
    explicit KeySteps(bool gated = false) : m_gated(gated) {}

    OruVerify::Result verifySignature(const QByteArray &manifest, const QString &signatureText) override
    {
        std::unique_lock lock(m_mutex);
        const int call = m_calls++;
        m_offMainThread = m_offMainThread && QThread::currentThread() != mainThread();
        m_changed.notify_all();
        if (m_gated)
            m_changed.wait(lock, [&] { return m_releaseAll || m_released.count(call) > 0; });
        lock.unlock();
        return OruVerify::verify(manifest, signatureText, PgpTest::publicKeyBlock(releaseKey(), kSigner));
    }
    std::optional<QString> signerName() override { return m_signerName; }
    std::optional<QString> sha256Hex(const QString &path) override
    {
        ++m_hashes;
        return sha256OfFile(path);
    }

    // Lets the signature test of call `call` (counted from 0) go on.
    void release(int call)
    {
        std::lock_guard lock(m_mutex);
        m_released.insert(call);
        m_changed.notify_all();
    }
    void releaseAll()
    {
        std::lock_guard lock(m_mutex);
        m_releaseAll = true;
        m_changed.notify_all();
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int hashes() const { return m_hashes; }
    bool offMainThread()
    {
        std::lock_guard lock(m_mutex);
        return m_offMainThread;
    }
    void setSignerName(std::optional<QString> name) { m_signerName = std::move(name); }

private:
    static QThread *mainThread() { return QCoreApplication::instance()->thread(); }

    const bool m_gated;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    std::set<int> m_released;
    bool m_releaseAll = false;
    bool m_offMainThread = true;
    std::atomic<int> m_hashes{0};
    std::optional<QString> m_signerName = kSigner;
};

class RecordingDesktop : public VerifyDownloadDesktop
{
public:
    void chooseFiles(std::function<void(std::optional<QList<QUrl>>)> done) override
    {
        ++panels;
        answer = std::move(done);
    }
    void revealInFileManager(const QString &path) override { revealed << path; }

    int panels = 0;
    std::function<void(std::optional<QList<QUrl>>)> answer;
    QStringList revealed;
};

// A folder of release files: a package, its manifest (signed with the test
// key) and the signature, plus whatever a test adds.
class ReleaseFolder
{
public:
    ReleaseFolder() = default;

    QUrl write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "could not write " << name.toStdString();
        return QUrl::fromLocalFile(file.fileName());
    }
    // The package with its bytes, a manifest naming it and a good signature.
    struct Release
    {
        QUrl package;
        QUrl manifest;
        QUrl signature;
    };
    Release release(const QString &packageName, const QByteArray &packageBytes,
                    const PgpTest::SignatureOptions &options = {})
    {
        const QByteArray hash = QCryptographicHash::hash(packageBytes, QCryptographicHash::Sha256).toHex();
        return releaseWithManifest(packageName, packageBytes, hash + "  " + packageName.toUtf8() + "\n", options);
    }
    Release releaseWithManifest(const QString &packageName, const QByteArray &packageBytes, const QByteArray &manifest,
                                const PgpTest::SignatureOptions &options = {})
    {
        Release r;
        r.package = write(packageName, packageBytes);
        r.manifest = write(QStringLiteral("O.ru-3.0-manifest.txt"), manifest);
        r.signature = write(QStringLiteral("O.ru-3.0-manifest.txt.asc"),
                            PgpTest::signature(releaseKey(), manifest, options).toUtf8());
        return r;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace VerifyTest
