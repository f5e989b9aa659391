#pragma once
// The linked phones section at the foot of the External Brain pane: the
// phones paired with this computer and those removed, the pairing button
// with the reason it cannot start yet, revoking and re-admitting a phone, and
// the switch of the login item that keeps the link available after sign-in.
// It shows what the host, the login item and the paired-phone registry say,
// and keeps of its own only which phone waits for a revoke or re-admit
// answer. The brains a pairing shares are worked out afresh each time from
// the linked folders available to linked devices. Interface thread.
#include "oru/Interface/Settings/PairingSheet.h"
#include "oru/Interface/Settings/LinkDevicesHost.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkSettingsModel.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class ModelContainer;

class LinkedDevicesSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(bool noPhones READ noPhones NOTIFY changed)
    Q_PROPERTY(QString noPhonesText READ noPhonesText CONSTANT)
    Q_PROPERTY(QString loginLabel READ loginLabel CONSTANT)
    Q_PROPERTY(QString loginTooltip READ loginTooltip CONSTANT)
    Q_PROPERTY(bool loginOn READ loginOn NOTIFY changed)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY changed)
    Q_PROPERTY(bool showsReviewLogin READ showsReviewLogin NOTIFY changed)
    Q_PROPERTY(QString loginProblem READ loginProblem NOTIFY changed)
    Q_PROPERTY(QString loginMessage READ loginMessage NOTIFY changed)
    Q_PROPERTY(QString hostReason READ hostReason NOTIFY changed)
    Q_PROPERTY(QString pairTitle READ pairTitle CONSTANT)
    Q_PROPERTY(QString pairTooltip READ pairTooltip CONSTANT)
    Q_PROPERTY(bool pairEnabled READ pairEnabled NOTIFY changed)
    // Why a pairing cannot start: its text (empty: none), symbol and tone
    // ("secondary", "tertiary", "alert").
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
    Q_PROPERTY(QString pairingRefusal READ pairingRefusal NOTIFY changed)
    // [{id, name, line, removed}]: paired phones, then removed ones, each oldest first.
    Q_PROPERTY(QVariantList phones READ phones NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(bool pairAgainEnabled READ pairAgainEnabled NOTIFY changed)
    Q_PROPERTY(QString modelMessage READ modelMessage NOTIFY changed)
    Q_PROPERTY(bool revokeAsked READ revokeAsked NOTIFY changed)
    Q_PROPERTY(QString revokeTitle READ revokeTitle NOTIFY changed)
    Q_PROPERTY(QString revokeMessage READ revokeMessage CONSTANT)
    Q_PROPERTY(bool reapproveAsked READ reapproveAsked NOTIFY changed)
    Q_PROPERTY(QString reapproveTitle READ reapproveTitle NOTIFY changed)
    Q_PROPERTY(QString reapproveMessage READ reapproveMessage CONSTANT)
    Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY changed)
    Q_PROPERTY(PairingSheetModel *sheet READ sheet CONSTANT)

public:
    struct Services
    {
        LinkDevicesHost *host = nullptr;      // not owned
        LinkLoginItem *login = nullptr;       // not owned
        OruLinkPeerRegistry *registry = nullptr; // not owned; null: no phones
        // Forgets a revoked phone's keys (its pairing root key and delegated account).
        std::function<void(QString peerID)> forgetKeys;
        std::function<QDateTime()> now;
        // The name of the owner check ("your password" here).
        std::function<QString()> ownerCheckName;
    };

    LinkedDevicesSectionModel(std::shared_ptr<ModelContainer> container, Services services,
                              QObject *parent = nullptr);
    ~LinkedDevicesSectionModel() override;

    static QString revokeFailedText() { return QStringLiteral("O.ru could not revoke this device. Try again."); }
    // "Linked, not used yet", "Last used …", "Removed …".
    static QString relativeTime(const QDateTime &when, const QDateTime &now);

    QString header() const { return QStringLiteral("Linked devices"); }
    QString footer() const;
    bool noPhones() const;
    QString noPhonesText() const { return QStringLiteral("No phones linked."); }
    QString loginLabel() const { return QStringLiteral("Keep O.ru Link available after login"); }
    QString loginTooltip() const;
    bool loginOn() const;
    bool loginEnabled() const;
    bool showsReviewLogin() const;
    QString loginProblem() const;
    QString loginMessage() const;
    QString hostReason() const;
    QString pairTitle() const { return QStringLiteral("Link a phone\u2026"); }
    QString pairTooltip() const { return QStringLiteral("Show a secure pairing code"); }
    bool pairEnabled() const;
    // {text, symbol, tone}.
    QVariantMap statusLabel() const;
    QString statusText() const { return statusLabel().value(QStringLiteral("text")).toString(); }
    QString statusSymbol() const { return statusLabel().value(QStringLiteral("symbol")).toString(); }
    QString statusTone() const { return statusLabel().value(QStringLiteral("tone")).toString(); }
    QString pairingRefusal() const;
    QVariantList phones() const;
    bool working() const { return m_phones->working(); }
    bool pairAgainEnabled() const { return !working() && pairEnabled(); }
    QString modelMessage() const { return m_phones->message().value_or(QString()); }
    bool revokeAsked() const { return m_revokeAsk.has_value(); }
    QString revokeTitle() const;
    QString revokeMessage() const;
    bool reapproveAsked() const { return m_reapproveAsk.has_value(); }
    QString reapproveTitle() const;
    QString reapproveMessage() const;
    bool sheetShown() const;
    PairingSheetModel *sheet() const { return m_sheet; }

    // The brains a new pairing shares: the linked folders available to
    // linked devices, oldest first.
    QStringList sharedBrainKeys() const;

    Q_INVOKABLE void appeared();
    Q_INVOKABLE void applicationActivated();
    Q_INVOKABLE void reload();
    // The same, for whoever needs to wait for the lists.
    QCoro::Task<void> reloadNow();
    Q_INVOKABLE void setLogin(bool on);
    Q_INVOKABLE void reviewLoginItems();
    Q_INVOKABLE void retryListening();
    Q_INVOKABLE void pair();
    Q_INVOKABLE void askRevoke(const QString &id);
    Q_INVOKABLE void cancelRevoke();
    Q_INVOKABLE void confirmRevoke();
    Q_INVOKABLE void askReapprove(const QString &id);
    Q_INVOKABLE void cancelReapprove();
    Q_INVOKABLE void confirmReapprove();
    // The sheet was closed from outside its own buttons.
    Q_INVOKABLE void sheetDismissed();

signals:
    void changed();

private:
    std::optional<OruLinkPeerGrant> grant(const QString &id) const;
    void revoke(const OruLinkPeerGrant &grant);

    std::shared_ptr<ModelContainer> m_container;
    Services m_services;
    // With no registry given: an empty one in memory, so nothing is listed.
    std::unique_ptr<OruLinkPeerRegistry> m_noRegistry;
    // The lists and the revoke, whose stores are touched off this thread.
    OruLinkSettingsModel *m_phones = nullptr;
    std::optional<QString> m_revokeAsk;
    std::optional<QString> m_reapproveAsk;
    PairingSheetModel *m_sheet = nullptr;
};
