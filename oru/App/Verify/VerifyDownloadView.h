#pragma once
// The Verify Download window's state and every decision it shows: which
// release files have arrived, the three result rows, the status line and
// whether the package can be revealed. Lives on the interface thread; each
// check runs on a worker and comes back queued.
//
// Checks are numbered: a drop during a check starts a newer one, and only the
// newest check's result is shown (an older one that ends later is dropped),
// so the rows always describe the files received last. `working` stays true
// until the newest check has ended.
//
// Files are taken by name, without regard to case: "*.asc" is the signature
// (tested first, so "x-manifest.txt.asc" is one), "*-manifest.txt" the
// manifest, "*.dmg", "*.deb" and "*.appimage" the package. A later file of a
// kind replaces the earlier one; only local files count.
#include "oru/App/Verify/VerifyDownloadCheck.h"
#include "oru/App/Verify/VerifyDownloadDesktop.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class VerifyDownloadView : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl manifestURL READ manifestURL NOTIFY filesChanged)
    Q_PROPERTY(QUrl signatureURL READ signatureURL NOTIFY filesChanged)
    Q_PROPERTY(QUrl dmgURL READ dmgURL NOTIFY filesChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY filesChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool pickerShown READ pickerShown NOTIFY pickerShownChanged)
    Q_PROPERTY(bool resultsShown READ resultsShown NOTIFY rowsChanged)
    // [{label, set, ok, symbol, text}] for "Signed By:", "Release Hash:", "Verified:"
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool revealShown READ revealShown NOTIFY rowsChanged)
    Q_PROPERTY(QString revealTitle READ revealTitle NOTIFY rowsChanged)
    Q_PROPERTY(QString explanation READ explanation CONSTANT)
    Q_PROPERTY(QString chooseTitle READ chooseTitle CONSTANT)
    Q_PROPERTY(QString sealSymbol READ sealSymbol CONSTANT)
public:
    explicit VerifyDownloadView(QObject *parent = nullptr);
    ~VerifyDownloadView() override;

    enum class FileKind { manifest, signature, diskImage };
    // The kind a file name stands for; nothing for other files.
    static std::optional<FileKind> kindOf(const QString &fileName);

    QUrl manifestURL() const { return m_manifest; }
    QUrl signatureURL() const { return m_signature; }
    QUrl dmgURL() const { return m_dmg; }
    const std::optional<VerifyRow> &signedBy() const { return m_signedBy; }
    const std::optional<VerifyRow> &hashRow() const { return m_hashRow; }
    const std::optional<VerifyRow> &verdict() const { return m_verdict; }
    bool working() const { return m_working; }
    bool pickerShown() const { return m_pickerShown; }

    // Takes dropped or chosen files, then starts a check when it can.
    Q_INVOKABLE void accept(const QList<QUrl> &urls);
    // Starts a check when a manifest and a signature are there.
    Q_INVOKABLE void startCheckIfReady();
    // "manifest, signature (.asc), package" minus what has arrived.
    Q_INVOKABLE QString missingList() const;
    // Opens the file panel (one at a time); its files go to accept().
    Q_INVOKABLE void chooseFiles();
    // Shows `url` in the file manager (local files only).
    Q_INVOKABLE void revealInFileManager(const QUrl &url);
    // The reveal button: the checked package, while the verdict says it can be installed.
    Q_INVOKABLE void revealDownload();

    QString statusLine() const;
    bool resultsShown() const { return m_signedBy || m_hashRow || m_verdict; }
    QVariantList rows() const;
    bool revealShown() const;
    QString revealTitle() const;
    QString explanation() const;
    QString chooseTitle() const;
    QString sealSymbol() const { return QStringLiteral("checkmark.seal"); }

signals:
    void filesChanged();
    void workingChanged();
    void pickerShownChanged();
    void rowsChanged();
    // A check came back; `shown` is false when a newer one made it stale.
    void checkReturned(bool shown);

private:
    void publish(quint64 generation, const QUrl &diskImage, const VerifyDownloadOutcome &outcome);
    void setWorking(bool working);
    void setPickerShown(bool shown);

    QUrl m_manifest;
    QUrl m_signature;
    QUrl m_dmg;
    std::optional<VerifyRow> m_signedBy;
    std::optional<VerifyRow> m_hashRow;
    std::optional<VerifyRow> m_verdict;
    // The package the shown verdict speaks of: a newer drop does not move
    // the reveal button to a file no check has passed yet.
    QUrl m_checkedDmg;
    bool m_working = false;
    bool m_pickerShown = false;
    quint64 m_generation = 0;
};
