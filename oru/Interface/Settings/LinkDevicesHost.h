#pragma once
// What the linked phones section and the pairing sheet need of the device
// link's host and of the login item that keeps the link available after the
// person signs in. The section only shows their state and asks them to act;
// the host owns the pairing ceremony and its texts.
//
// LinkHostDevices is the live host: the device link's host service, as the
// section and the sheet see it. AbsentLinkHost stands in where no host runs
// (before start): it is unavailable and every request does nothing. AutostartLoginItem is the live
// login item: a desktop-entry file in the person's autostart folder that
// starts O.ru in the background for the link.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

struct LinkPairingPreview
{
    QString peerID;
    QString peerName;
    QString verificationCode; // six decimal digits
    bool operator==(const LinkPairingPreview &) const = default;
};

class LinkDevicesHost : public QObject
{
    Q_OBJECT
public:
    enum class State { unavailable, starting, ready };

    using QObject::QObject;
    ~LinkDevicesHost() override;

    virtual State state() const = 0;
    // Why the host is unavailable (empty otherwise).
    virtual QString unavailableReason() const = 0;
    // The open invitation ("oru://link/v2#…"), empty when none.
    virtual QString pairingURL() const = 0;
    virtual std::optional<QDateTime> pairingExpiresAt() const = 0;
    virtual std::optional<LinkPairingPreview> pairingPreview() const = 0;
    virtual std::optional<QString> pairingCompletedName() const = 0;
    virtual std::optional<QString> pairingMessage() const = 0;

    virtual void beginPairing(const QStringList &brainKeys, bool reapprove) = 0;
    virtual void retryListening() = 0;
    virtual void confirmCode() = 0;
    virtual void renewPairing() = 0;
    // "Done" after a finished pairing, or the sheet closed from outside.
    virtual void cancelPairing() = 0;
    // "Cancel" in the sheet.
    virtual void abandonPairing() = 0;

signals:
    void changed();
};

class AbsentLinkHost final : public LinkDevicesHost
{
    Q_OBJECT
public:
    using LinkDevicesHost::LinkDevicesHost;

    State state() const override { return State::unavailable; }
    QString unavailableReason() const override;
    QString pairingURL() const override { return {}; }
    std::optional<QDateTime> pairingExpiresAt() const override { return std::nullopt; }
    std::optional<LinkPairingPreview> pairingPreview() const override { return std::nullopt; }
    std::optional<QString> pairingCompletedName() const override { return std::nullopt; }
    std::optional<QString> pairingMessage() const override { return std::nullopt; }
    void beginPairing(const QStringList &, bool) override {}
    void retryListening() override {}
    void confirmCode() override {}
    void renewPairing() override {}
    void cancelPairing() override {}
    void abandonPairing() override {}
};

class OruLinkHostService;

class LinkHostDevices final : public LinkDevicesHost
{
    Q_OBJECT
public:
    // The host must outlive this object.
    explicit LinkHostDevices(OruLinkHostService &host, QObject *parent = nullptr);

    State state() const override;
    QString unavailableReason() const override;
    QString pairingURL() const override;
    std::optional<QDateTime> pairingExpiresAt() const override;
    std::optional<LinkPairingPreview> pairingPreview() const override;
    std::optional<QString> pairingCompletedName() const override;
    std::optional<QString> pairingMessage() const override;
    void beginPairing(const QStringList &brainKeys, bool reapprove) override;
    void retryListening() override;
    void confirmCode() override;
    void renewPairing() override;
    void cancelPairing() override;
    void abandonPairing() override;

private:
    OruLinkHostService &m_host;
};

class LinkLoginItem : public QObject
{
    Q_OBJECT
public:
    enum class State { off, on, needsApproval, unavailable };

    using QObject::QObject;
    ~LinkLoginItem() override;

    virtual State state() const = 0;
    virtual bool working() const = 0;
    virtual std::optional<QString> message() const = 0;
    virtual void refreshState() = 0;
    virtual void setEnabled(bool on) = 0;

signals:
    void changed();
};

class AutostartLoginItem final : public LinkLoginItem
{
    Q_OBJECT
public:
    static constexpr const char *kFileName = "ai.quoril.oru.link-login.desktop";
    static constexpr const char *kBackgroundArgument = "--oru-link-background";

    // `folder` empty: the person's autostart folder; `program` empty: this program's file.
    explicit AutostartLoginItem(QString folder = {}, QString program = {}, QObject *parent = nullptr);

    State state() const override { return m_state; }
    bool working() const override { return m_working; }
    std::optional<QString> message() const override { return m_message; }
    void refreshState() override;
    void setEnabled(bool on) override;

    QString entryPath() const;
    // The desktop entry's text for `program`.
    static QByteArray entryText(const QString &program);

private:
    QString m_folder;
    QString m_program;
    State m_state = State::off;
    bool m_working = false;
    std::optional<QString> m_message;
};

// "oru-link-peers-changed": paired phones changed (a revoke here, the wash,
// the host). One per process, on the interface thread.
class LinkPeersNotice : public QObject
{
    Q_OBJECT
public:
    static LinkPeersNotice &shared();
    void post() { emit changed(); }

signals:
    void changed();

private:
    LinkPeersNotice() = default;
};
