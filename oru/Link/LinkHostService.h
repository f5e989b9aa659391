#pragma once
// The computer's end of the device link as the rest of the program sees it.
// It decides when the computer listens for paired phones, owns the one
// transport and, per start of listening, a fresh session broker, router and
// question answering, hands every request a phone sends to the router, and
// publishes the link's state for the status menu and the settings.
//
// The computer listens while it has something to serve: at least one paired
// phone whose grant is not revoked, or a pairing code on screen. With
// neither, the helper process is not started at all.
//
// The pairing flow runs here too: showing a code (the pairing URL), the
// phone and six-digit code to compare, the person's confirmation, cancel and
// Done, with the one-line message the pairing sheet shows at each step. At
// most one pairing attempt is current; whatever an older one reports after a
// wait is dropped. Listening is decided again at every start, whenever the
// paired phones change (peersChanged()), at Try Again, and after the helper
// process dies. A helper that dies is started again after a pause that
// doubles with each death in a row (from one second up to five minutes), so
// a helper that cannot stay up never spins; the first death is recovered
// without telling the person, a second one in a row shows the link as
// stopped until a new helper listens again.
//
// Interface thread only. Each phone's request is answered off the interface
// thread (the broker's cryptography and audit), except for the answering
// itself, which reads the linked folders and talks to the service on the
// interface thread as the rest of the program does.
#include "oru/Link/LinkAuditStore.h"
#include "oru/Link/LinkBrainQueryService.h"
#include "oru/Link/LinkHostPairing.h"
#include "oru/Link/LinkHostRouter.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkSessionBroker.h"
#include "oru/Link/LinkTransport.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ProcessActivity.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ContinuousClock;
class Keychain;
class ModelContainer;
class SleepWake;
class UserDefaults;

class OruLinkHostService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString stateReason READ stateReason NOTIFY stateChanged)
    Q_PROPERTY(QString menuStatus READ menuStatus NOTIFY menuStatusChanged)

public:
    enum class StateKind { unavailable, starting, ready };
    struct State
    {
        StateKind kind = StateKind::starting;
        QString reason; // with unavailable: what the person is told
        bool operator==(const State &) const = default;
    };

    static constexpr const char16_t *kCouldNotStartText = u"O.ru Link could not start on this computer.";
    static constexpr const char16_t *kStoppedText = u"O.ru Link stopped on this computer.";
    static constexpr const char16_t *kRunningStatus = u"O.ru is running";
    static constexpr const char16_t *kAvailableStatus = u"O.ru Link is available";
    static constexpr const char16_t *kOfflineStatus = u"O.ru Link is offline on this computer";
    static constexpr const char16_t *kActivityReason = u"O.ru Link answers paired phones";

    // The pairing sheet's one-line messages.
    static constexpr const char16_t *kStillStartingText = u"O.ru Link is still starting. Try again in a moment.";
    static constexpr const char16_t *kNoBrainText =
        u"Make at least one External Brain available to linked devices first.";
    static constexpr const char16_t *kCodeFailedText =
        u"O.ru Link could not start. Try again, or quit and reopen O.ru.";
    static constexpr const char16_t *kCompareText = u"Compare this code with the phone.";
    static constexpr const char16_t *kPhoneReadyText = u"The phone is ready. Confirm the matching code.";
    static constexpr const char16_t *kFinishingText = u"Finishing the secure link\u2026";
    static constexpr const char16_t *kLinkedText = u"Linked securely.";
    static constexpr const char16_t *kWaitingForPhoneText = u"Waiting for the phone\u2026";
    static constexpr const char16_t *kExpiredText = u"That code expired. Cancel and show a new code.";
    static constexpr const char16_t *kRevokedText =
        u"That phone was removed from this computer. To link it again, cancel and use Pair again on its row.";
    static constexpr const char16_t *kOtherRefusalText = u"Pairing didn't complete. Cancel and start again.";
    static constexpr const char16_t *kStaleCommitText =
        u"That phone stopped partway through. Cancel and show a new code.";
    static constexpr const char16_t *kRestartedText = u"O.ru Link restarted. Cancel and show a new code.";
    static constexpr const char16_t *kDefaultHostName = u"Home computer";
    static QString tooManyBrainsText();

    // The phone's commit window is 45 s; the screen checks a second later.
    static constexpr std::chrono::seconds kStaleCommitCheck{46};
    // After Done, a finished attempt keeps answering its phone this long.
    static constexpr std::chrono::seconds kCompletedLinger{120};
    static constexpr int kCloseAttempts = 200;
    static constexpr std::chrono::milliseconds kCloseRetry{50};

    // The helper is started again after kFirstRestartDelay, then twice as
    // long after each death in a row, at most kLongestRestartDelay; a helper
    // that stayed up kSteadyListen counts as healthy again.
    static constexpr std::chrono::seconds kFirstRestartDelay{1};
    static constexpr std::chrono::seconds kLongestRestartDelay{300};
    static constexpr std::chrono::seconds kSteadyListen{60};

    // What the service stands on. Null members take the program's own: the
    // shared peer registry, root-key vault and audit log, the standard
    // keyring, user defaults, continuous clock, sleep notices and activity.
    struct Parts
    {
        OruLinkWorkletLauncher *launcher = nullptr; // required; outlives the service
        OruLinkPeerRegistry *registry = nullptr;
        OruLinkRootKeyVault *vault = nullptr;
        OruLinkAuditStore *audit = nullptr;
        Keychain *keychain = nullptr;
        UserDefaults *defaults = nullptr;
        ContinuousClock *clock = nullptr;
        SleepWake *sleepWake = nullptr;
        ProcessActivity *activity = nullptr;
        // A transport seed instead of the keyring's (tests).
        std::optional<QByteArray> seed;
        // Makes the answering of one start of listening; empty: the live one
        // over the container.
        std::function<std::shared_ptr<OruLinkBrainQueryService>(std::shared_ptr<ModelContainer>)> makeQueryService;
        // The wall clock the broker and the pairing read; empty: the system's.
        std::function<OruLinkDate()> now;
        // Where a phone's delegated account is kept; null: the shared store.
        OruLinkHostAccountStore *accounts = nullptr;
        // This computer's name in its pairing offers; empty: the host name.
        std::function<QString()> hostName;
    };

    explicit OruLinkHostService(Parts parts, QObject *parent = nullptr);
    // Stops the helper and lets every request in flight end.
    ~OruLinkHostService() override;

    // The first call keeps the container and follows sleep and wake; every
    // call decides anew whether to listen. Never fails.
    QCoro::Task<void> start(std::shared_ptr<ModelContainer> container);
    // Starts or stops listening to match the paired phones.
    QCoro::Task<void> refreshListening();
    // The address listened under, starting a listen when none runs; two
    // callers at once share one listen. Throws OruLinkError.
    QCoro::Task<OruLinkTransportAddress> ensureListening();
    // Stops listening until the next refresh; a listen in flight is dropped.
    QCoro::Task<void> stopListening();
    // The settings' Try Again: acts only while the link is unavailable.
    QCoro::Task<void> retryListening();
    // The paired phones changed (paired, revoked, folders shared or not).
    void peersChanged();
    // The reply to one phone's request; never fails.
    QCoro::Task<QByteArray> handleIncoming(QByteArray request, QByteArray transportKey);

    // Shows a new pairing code for a phone that may ask about these linked
    // folders; `reapprove` lets a removed phone pair again. Failures end in
    // pairingMessage().
    QCoro::Task<void> beginPairing(QStringList brainKeys, bool reapprove);
    // "Show a New Code": the same folders, not a re-approval.
    QCoro::Task<void> showNewCode();
    // The person saw the same code on both screens.
    QCoro::Task<void> confirmCode();
    // The sheet's Cancel: the attempt is closed and listening decided anew.
    void stopPairing();
    // Done, or the sheet closed from outside: a finished attempt keeps
    // answering its phone for two minutes; any other is closed.
    void cancelPairing();
    // A phone's grant whose root key is gone (a revoke that stopped halfway)
    // is marked revoked, so no phone is listed as paired without its keys.
    // Runs at the first start; the number of grants settled.
    QCoro::Task<int> settleHalfDoneRevokes();

    std::optional<QUrl> pairingURL() const { return m_pairingURL; }
    std::optional<OruLinkDate> pairingExpiresAt() const { return m_pairingExpiresAt; }
    std::optional<OruLinkPairingPreview> pairingPreview() const { return m_pairingPreview; }
    std::optional<QString> pairingCompletedName() const { return m_pairingCompletedName; }
    std::optional<QString> pairingMessage() const { return m_pairingMessage; }
    std::shared_ptr<OruLinkHostPairing> currentPairing() const { return m_pairing; }
    QStringList pairingBrainKeys() const { return m_pairingBrainKeys; }
    OruLinkPairingMeter &meter() { return m_meter; }

    State state() const { return m_state; }
    QString stateReason() const { return m_state.reason; }
    QString menuStatus() const { return m_menuStatus; }
    std::optional<OruLinkTransportAddress> address() const { return m_address; }
    bool isListening() const { return m_address.has_value(); }
    // The helper deaths in a row the next restart's pause is counted from.
    int deathsInARow() const { return m_deathsInARow; }
    bool restartPending() const { return m_restartPending; }
    OruLinkBareTransport &transport() { return m_transport; }

signals:
    void stateChanged();
    void menuStatusChanged();
    // Listening began (with its address) or ended.
    void listeningChanged();
    // A pairing field changed (URL, expiry, preview, completed name, message).
    void pairingChanged();
    // The host changed the grants (a pairing completed, a half-done revoke
    // was settled); the program's notice of changed phones is posted by
    // whoever listens.
    void grantsChanged();

private:
    struct Listener;
    struct AnswerBridge;

    bool hasActiveGrant() const;
    QCoro::Task<std::shared_ptr<Listener>> openListener(std::shared_ptr<OruLinkBrainQueryService> queryService,
                                                        CancelToken token);
    void transportClosed();
    // Drops what the last listen made (address, router, answering, activity).
    void forgetListener();
    void scheduleRestart(std::chrono::nanoseconds delay);
    static QCoro::Task<void> restartAfter(QPointer<OruLinkHostService> self, ContinuousClock *clock,
                                          std::chrono::nanoseconds delay, CancelToken token);
    void cancelRestart();
    void setState(State state);
    void setMenuStatus(const QString &status);
    void showUnavailable(const QString &reason);
    OruLinkAnswerHandler answerHandlerFor(QPointer<OruLinkBrainQueryService> service) const;
    OruLinkDate now() const;

    void show(const OruLinkHostPairing::Note &note);
    void clearPairingState();
    void setPairingMessage(std::optional<QString> message);
    std::shared_ptr<OruLinkHostPairing> makeCeremony(const QStringList &keys, bool reapprove,
                                                     const OruLinkTransportAddress &address,
                                                     const Crypto::P256PublicKey &signingKey);
    QString hostName() const;
    static QCoro::Task<void> closeCeremony(QPointer<OruLinkHostService> self,
                                           std::shared_ptr<OruLinkHostPairing> ceremony);
    static QCoro::Task<void> watchStaleCommit(QPointer<OruLinkHostService> self,
                                              std::shared_ptr<OruLinkHostPairing> ceremony);
    static QCoro::Task<void> expireCompletedPairing(QPointer<OruLinkHostService> self, QUuid token,
                                                    std::shared_ptr<OruLinkHostPairing> ceremony);
    static QCoro::Task<void> settleThenRefresh(QPointer<OruLinkHostService> self);
    static QCoro::Task<void> finishCompletedPairing(QPointer<OruLinkHostService> self, QSet<QString> allowedKeys);
    void syncBrainSharing(const QSet<QString> &allowedKeys);

    Parts m_parts;
    OruLinkPeerRegistry &m_registry;
    OruLinkRootKeyVault &m_vault;
    OruLinkAuditStore &m_audit;
    ContinuousClock &m_clock;
    OruLinkBareTransport m_transport;
    std::shared_ptr<ModelContainer> m_container;
    State m_state;
    QString m_menuStatus = QString::fromUtf16(kRunningStatus);
    std::optional<OruLinkTransportAddress> m_address;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<OruLinkBrainQueryService> m_queryService;
    // The listen in flight: its cancellation and whoever waits for it.
    bool m_listenInFlight = false;
    CancelSource m_listenCancel;
    QList<OnceBox<void>> m_listenWaiters;
    qint64 m_listenEpoch = 0;
    bool m_quietRestartUsed = false;
    int m_deathsInARow = 0;
    std::optional<std::chrono::nanoseconds> m_listeningSince;
    bool m_restartPending = false;
    CancelSource m_restart;
    ProcessActivity::Token m_activity;
    // Phones' requests are answered here, never on the interface thread nor
    // in the shared pool, whose threads the answering itself waits for.
    QThreadPool m_requests;
    std::shared_ptr<AnswerBridge> m_bridge;

    // The pairing flow.
    OruLinkPairingMeter m_meter;
    std::shared_ptr<OruLinkHostPairing> m_pairing;
    QStringList m_pairingBrainKeys;
    QUuid m_pairingToken = QUuid::createUuid();
    std::optional<QUrl> m_pairingURL;
    std::optional<OruLinkDate> m_pairingExpiresAt;
    std::optional<OruLinkPairingPreview> m_pairingPreview;
    std::optional<QString> m_pairingCompletedName;
    std::optional<QString> m_pairingMessage;
    // Ends the timers of pairing attempts when the service goes away.
    CancelSource m_pairingTimers;
};
