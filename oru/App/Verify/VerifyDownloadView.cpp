/*
 * Collects a release's manifest, signature and package by file name, checks them on a pool thread
 * and holds the result rows for QML. Dropped and chosen files both enter through accept(), which
 * fills the three slots and calls startCheckIfReady(). That copies the inputs, runs the check on a
 * worker and queues the outcome back to publish(), which alone writes the rows. A generation
 * number ties each outcome to its check, so it must be raised before the job is queued.
 */
#include "oru/App/Verify/VerifyDownloadView.h"

#include "oru/App/Verify/VerifyLog.h"

#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>
#include <QCoreApplication>

#include <openssl/crypto.h>

namespace {

QVariantMap rowMap(const QString &label, const std::optional<VerifyRow> &row)
{
    // A waiting row also has `ok` false, so `set` is what tells it apart from a failed one.
    if (!row) {
        return {{QStringLiteral("label"), label}, {QStringLiteral("set"), false}, {QStringLiteral("ok"), false},
                {QStringLiteral("symbol"), QStringLiteral("circle.dotted")},
                {QStringLiteral("text"), QStringLiteral("Waiting for files…")}};
    }
    return {{QStringLiteral("label"), label}, {QStringLiteral("set"), true}, {QStringLiteral("ok"), row->ok},
            {QStringLiteral("symbol"), row->ok ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill")},
            {QStringLiteral("text"), row->text}};
}

} // namespace

VerifyDownloadView::VerifyDownloadView(QObject *parent)
    : QObject(parent)
{
}

VerifyDownloadView::~VerifyDownloadView() = default;

std::optional<VerifyDownloadView::FileKind> VerifyDownloadView::kindOf(const QString &fileName)
{
    // Lowered once so that every suffix below can be written in lower case: "Tool.AppImage"
    // matches ".appimage".
    const QString name = fileName.toLower();
    if (name.endsWith(QStringLiteral(".asc")))
        return FileKind::signature;
    if (name.endsWith(QStringLiteral("-manifest.txt")))
        return FileKind::manifest;
    // Linux releases come as packages rather than disk images.
    if (name.endsWith(QStringLiteral(".dmg")) || name.endsWith(QStringLiteral(".deb"))
        || name.endsWith(QStringLiteral(".appimage")))
        return FileKind::diskImage;
    return std::nullopt;
}

void VerifyDownloadView::accept(const QList<QUrl> &urls)
{
    bool changed = false;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()) {
            qCInfo(verifyLog) << "ignored a dropped item that is not a local file";
            continue;
        }
        const auto kind = kindOf(url.fileName());
        if (!kind)
            continue;
        // The slot is a reference to the member, so the assignment below stores the file; of two
        // files of one kind in the same drop, the later in the list stays.
        QUrl &slot = *kind == FileKind::signature ? m_signature : (*kind == FileKind::manifest ? m_manifest : m_dmg);
        slot = url;
        changed = true;
    }
    if (changed)
        emit filesChanged();
    startCheckIfReady();
}

void VerifyDownloadView::startCheckIfReady()
{
    // The package is optional here: a manifest and signature alone start a check, and adding the
    // package later starts another.
    if (m_manifest.isEmpty() || m_signature.isEmpty())
        return;
    // If check 1 is running when a drop starts check 2, m_generation becomes 2 and the result
    // carrying 1 no longer matches in publish().
    const quint64 generation = ++m_generation;
    setWorking(true);
    // The worker gets copies, because accept() may replace the members on the interface thread
    // while the check is still reading.
    const QUrl manifest = m_manifest;
    const QUrl signature = m_signature;
    const std::optional<QUrl> diskImage = m_dmg.isEmpty() ? std::nullopt : std::optional<QUrl>(m_dmg);
    // Held by the job's own shared pointer, so the steps live until the check ends even if the
    // window closes first.
    const std::shared_ptr<VerifyDownloadSteps> steps = VerifyDownloadSteps::shared();
    const QLocale locale;
    // The result is handed to the application object, which outlives every
    // window: a window closed meanwhile is simply not there to receive it.
    QPointer<VerifyDownloadView> self(this);
    QThreadPool::globalInstance()->start([=] {
        VerifyDownloadOutcome outcome = runVerifyDownloadCheck(manifest, signature, diskImage, *steps, locale);
        // The pool's threads outlive this job, and may outlive OpenSSL's own
        // clean-up at exit: give back the state it keeps for this thread now.
        OPENSSL_thread_stop();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, diskImage, outcome = std::move(outcome)] {
                // Tested here rather than on the worker: the view lives on this thread, so it
                // cannot be destroyed between the test and the call.
                if (self)
                    self->publish(generation, diskImage.value_or(QUrl()), outcome);
            },
            Qt::QueuedConnection);
    });
}

void VerifyDownloadView::publish(quint64 generation, const QUrl &diskImage, const VerifyDownloadOutcome &outcome)
{
    // Returns without touching `working`, which belongs to the newer check still under way.
    if (generation != m_generation) {
        qCDebug(verifyLog) << "dropped the result of check" << generation << "- check" << m_generation << "is newer";
        emit checkReturned(false);
        return;
    }
    // When the files could not be read, the first two rows keep what an earlier check set, and
    // only the verdict changes.
    if (!outcome.filesUnreadable) {
        m_signedBy = outcome.signedBy;
        m_hashRow = outcome.hashRow;
    }
    m_verdict = outcome.verdict;
    // Empty when the check ran without a package, which keeps the reveal button hidden whatever
    // the verdict. It is set before rowsChanged() because the button's properties are read again
    // on that signal.
    m_checkedDmg = diskImage;
    emit rowsChanged();
    setWorking(false);
    emit checkReturned(true);
}

QString VerifyDownloadView::missingList() const
{
    QStringList missing;
    if (m_manifest.isEmpty())
        missing << QStringLiteral("manifest");
    if (m_signature.isEmpty())
        missing << QStringLiteral("signature (.asc)");
    if (m_dmg.isEmpty())
        missing << QStringLiteral("package");
    return missing.join(QStringLiteral(", "));
}

// With only the manifest received, the line ends in "signature (.asc), package". It can still ask
// for the package while a check of the other two runs.
QString VerifyDownloadView::statusLine() const
{
    const QString missing = missingList();
    if (missing.isEmpty())
        return QStringLiteral("Files received");
    return QStringLiteral("Drop files here — still needed: ") + missing;
}

void VerifyDownloadView::chooseFiles()
{
    if (m_pickerShown)
        return; // one panel at a time
    // Set before the panel is asked for, so that an answer arriving at once is not overwritten and
    // the flag left on.
    setPickerShown(true);
    QPointer<VerifyDownloadView> self(this);
    VerifyDownloadDesktop::shared()->chooseFiles([self](std::optional<QList<QUrl>> urls) {
        if (!self)
            return;
        // Cleared on a cancelled panel too, otherwise chooseFiles() would refuse to open another.
        self->setPickerShown(false);
        if (urls)
            self->accept(*urls);
    });
}

void VerifyDownloadView::revealInFileManager(const QUrl &url)
{
    if (!url.isLocalFile()) {
        qCInfo(verifyLog) << "not revealing an address that is not a local file";
        return;
    }
    VerifyDownloadDesktop::shared()->revealInFileManager(url.toLocalFile());
}

void VerifyDownloadView::revealDownload()
{
    if (revealShown())
        revealInFileManager(m_checkedDmg);
}

QVariantList VerifyDownloadView::rows() const
{
    return {rowMap(QStringLiteral("Signed By:"), m_signedBy), rowMap(QStringLiteral("Release Hash:"), m_hashRow),
            rowMap(QStringLiteral("Verified:"), m_verdict)};
}

bool VerifyDownloadView::revealShown() const
{
    return m_verdict && m_verdict->ok && !m_checkedDmg.isEmpty();
}

QString VerifyDownloadView::revealTitle() const
{
    return QStringLiteral("Reveal ") + m_checkedDmg.fileName() + QStringLiteral(" in File Manager");
}

QString VerifyDownloadView::explanation() const
{
    return QStringLiteral("Drop the files from the download page — the manifest, its signature, and the package "
                          "(.deb). O.ru verifies the signature against the release key built into this app, then "
                          "checks the package byte for byte.");
}

QString VerifyDownloadView::chooseTitle() const
{
    return QStringLiteral("Choose Files…");
}

void VerifyDownloadView::setWorking(bool working)
{
    // A second check started during the first finds the flag already true, so no signal is sent
    // until the newest one ends.
    if (m_working == working)
        return;
    m_working = working;
    emit workingChanged();
}

void VerifyDownloadView::setPickerShown(bool shown)
{
    if (m_pickerShown == shown)
        return;
    m_pickerShown = shown;
    emit pickerShownChanged();
}
