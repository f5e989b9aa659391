/*
 * Turns the state of the link host, the login item and the list of phones into the texts and flags
 * the section shows, and passes the person's choices back to them. Changes in these sources come
 * together in one `changed` signal, while a LinkPeersNotice makes the model load the phones again.
 * Revoking and re-admitting take two steps: an ask method stores the phone's id, then confirm or
 * cancel clears it. The pairing sheet has no flag of its own here; whether it shows follows from
 * the host.
 */
#include "oru/Interface/Settings/LinkedDevicesSection.h"

#include "oru/Chat/LinkedConnection.h"
#include "oru/Interface/Settings/PairingSheet.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

#include <algorithm>

namespace {

// Picks the largest unit that fits and rounds down: 59 seconds is "just now", 60 is "1 minute ago"
// and 3599 is "59 minutes ago". "yesterday" means 24 to 48 hours back, not the calendar day.
// Months count as 30 days and years as 365, so 364 days gives "12 months ago" and 365 gives "1
// year ago".
QString ago(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("just now");
    const auto unit = [](qint64 n, const char *one, const char *many) {
        return QString::number(n) + QLatin1Char(' ') + QString::fromLatin1(n == 1 ? one : many)
            + QStringLiteral(" ago");
    };
    if (seconds < 3600)
        return unit(seconds / 60, "minute", "minutes");
    if (seconds < 86400)
        return unit(seconds / 3600, "hour", "hours");
    if (seconds < 2 * 86400)
        return QStringLiteral("yesterday");
    if (seconds < 30 * 86400)
        return unit(seconds / 86400, "day", "days");
    if (seconds < 365 * 86400)
        return unit(seconds / (30 * 86400), "month", "months");
    return unit(seconds / (365 * 86400), "year", "years");
}

} // namespace

// The sheet is built from `m_services`, not from the parameter, which has been moved from by then.
// Members are initialised in the order the class declares them, so `m_services` must stay declared
// before `m_sheet`.
LinkedDevicesSectionModel::LinkedDevicesSectionModel(std::shared_ptr<ModelContainer> container, Services services,
                                                     QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_services(std::move(services))
    , m_sheet(new PairingSheetModel(m_services.host, m_services.now, this))
{
    OruLinkSettingsModel::Parts phones;
    // Without a registry from outside, a private one with an empty path takes its place. The
    // phones model then gets a registry in either case, and the rest of this class need not check
    // for one.
    if (!m_services.registry)
        m_noRegistry = std::make_unique<OruLinkPeerRegistry>(QString());
    phones.registry = m_services.registry ? m_services.registry : m_noRegistry.get();
    phones.forgetKeys = m_services.forgetKeys ? m_services.forgetKeys : [](const QString &) {};
    m_phones = new OruLinkSettingsModel(std::move(phones), this);
    // The four signals have the same signature, which is what lets their addresses share one list.
    for (auto signal : {&OruLinkSettingsModel::peersChanged, &OruLinkSettingsModel::revokedChanged,
                        &OruLinkSettingsModel::messageChanged, &OruLinkSettingsModel::workingChanged})
        connect(m_phones, signal, this, &LinkedDevicesSectionModel::changed);
    // A change made here goes out through the shared notice and comes back through the connection
    // to `reload` below, along with changes made elsewhere. Loading must therefore not raise
    // `grantsChanged` itself, or the two would call each other without end.
    connect(m_phones, &OruLinkSettingsModel::grantsChanged, this, [] { LinkPeersNotice::shared().post(); });
    if (m_services.host)
        connect(m_services.host, &LinkDevicesHost::changed, this, &LinkedDevicesSectionModel::changed);
    if (m_services.login)
        connect(m_services.login, &LinkLoginItem::changed, this, &LinkedDevicesSectionModel::changed);
    connect(&LinkPeersNotice::shared(), &LinkPeersNotice::changed, this, &LinkedDevicesSectionModel::reload);
    if (m_container) {
        // Whether a pairing may start follows the folders' sharing checkboxes.
        connect(m_container.get(), &ModelContainer::didSave, this, &LinkedDevicesSectionModel::changed,
                Qt::QueuedConnection);
    }
}

LinkedDevicesSectionModel::~LinkedDevicesSectionModel() = default;

// A time in the future, as after the clock was set back, counts as zero seconds and reads "just
// now" instead of giving a negative number.
QString LinkedDevicesSectionModel::relativeTime(const QDateTime &when, const QDateTime &now)
{
    return ago(std::max<qint64>(0, when.secsTo(now)));
}

QString LinkedDevicesSectionModel::footer() const
{
    return QStringLiteral(
        "A linked phone can use only the brains enabled above. Every new or resumed session requires Face ID or "
        "Touch ID on iPhone, or strong biometrics on Android. Closing O.ru's windows keeps this computer available "
        "while the app is running; quitting it takes the computer offline. Your folders, graph, vectors, and "
        "absolute paths stay on this computer, and O.ru servers never route the Link connection.");
}

QString LinkedDevicesSectionModel::loginTooltip() const
{
    return QStringLiteral("Starts O.ru quietly when you sign in. Closing its windows keeps Link available; quitting "
                          "O.ru takes this computer offline.");
}

bool LinkedDevicesSectionModel::noPhones() const { return m_phones->peers().isEmpty(); }

// An item waiting for approval counts as on, because the person has already asked for it;
// `showsReviewLogin` tells the two apart.
bool LinkedDevicesSectionModel::loginOn() const
{
    if (!m_services.login)
        return false;
    const auto state = m_services.login->state();
    return state == LinkLoginItem::State::on || state == LinkLoginItem::State::needsApproval;
}

// False while a change is under way, so the switch can't be used again until the login item has
// finished.
bool LinkedDevicesSectionModel::loginEnabled() const
{
    return m_services.login && !m_services.login->working()
        && m_services.login->state() != LinkLoginItem::State::unavailable;
}

bool LinkedDevicesSectionModel::showsReviewLogin() const
{
    return m_services.login && m_services.login->state() == LinkLoginItem::State::needsApproval;
}

QString LinkedDevicesSectionModel::loginProblem() const
{
    if (!m_services.login || m_services.login->state() == LinkLoginItem::State::unavailable)
        return QStringLiteral("This copy of O.ru does not include the login item. Reinstall or update O.ru.");
    return {};
}

QString LinkedDevicesSectionModel::loginMessage() const
{
    return m_services.login ? m_services.login->message().value_or(QString()) : QString();
}

QString LinkedDevicesSectionModel::hostReason() const
{
    if (!m_services.host || m_services.host->state() != LinkDevicesHost::State::unavailable)
        return {};
    return m_services.host->unavailableReason();
}

// Asks the store anew on each call rather than keeping a list, so the button, the status text and
// the pairing itself go by the checkboxes as last stored. Without a container there are no keys,
// and pairing stays disabled.
QStringList LinkedDevicesSectionModel::sharedBrainKeys() const
{
    QStringList keys;
    if (!m_container)
        return keys;
    for (const auto &record : LinkedConnection::linkSharedConnections(m_container->mainContext()))
        keys << BrainConnection::keyOf(record->bookmark());
    return keys;
}

bool LinkedDevicesSectionModel::pairEnabled() const
{
    return m_services.host && m_services.host->state() == LinkDevicesHost::State::ready
        && !sharedBrainKeys().isEmpty();
}

// The order decides which hint wins. A missing shared folder comes first, even when the host is
// unavailable, since that is the step the person can take here. A ready host, or none at all,
// gives an empty text.
QVariantMap LinkedDevicesSectionModel::statusLabel() const
{
    const auto label = [](const QString &text, const char *symbol, const char *tone) {
        return QVariantMap{{QStringLiteral("text"), text},
                           {QStringLiteral("symbol"), QString::fromLatin1(symbol)},
                           {QStringLiteral("tone"), QString::fromLatin1(tone)}};
    };
    if (sharedBrainKeys().isEmpty()) {
        const QString method = m_services.ownerCheckName ? m_services.ownerCheckName() : QStringLiteral("your password");
        return label(QStringLiteral("To link a phone, first check “Available to linked devices” on a folder above — "
                                    "that choice needs ")
                         + method + QLatin1Char('.'),
                     "arrow.up.circle", "secondary");
    }
    if (!m_services.host)
        return label({}, "", "tertiary");
    switch (m_services.host->state()) {
    case LinkDevicesHost::State::starting:
        return label(QStringLiteral("O.ru Link is starting up — a moment…"), "clock", "tertiary");
    case LinkDevicesHost::State::unavailable:
        return label(QStringLiteral("O.ru Link is unavailable: ") + m_services.host->unavailableReason(),
                     "exclamationmark.triangle", "alert");
    case LinkDevicesHost::State::ready:
        break;
    }
    return label({}, "", "tertiary");
}

// Gives the host's message only while no invitation is open, which is when a request to pair has
// ended without one. With an invitation open this stays empty.
QString LinkedDevicesSectionModel::pairingRefusal() const
{
    if (!m_services.host || !m_services.host->pairingURL().isEmpty())
        return {};
    return m_services.host->pairingMessage().value_or(QString());
}

QVariantList LinkedDevicesSectionModel::phones() const
{
    // Read once for the whole list, so all rows are measured from the same moment. A phone last
    // used 7200 seconds before it reads "Last used 2 hours ago".
    const QDateTime now = m_services.now ? m_services.now() : QDateTime::currentDateTimeUtc();
    QVariantList out;
    for (const OruLinkPeerGrant &grant : m_phones->peers()) {
        const QString line = grant.lastAccessAt
            ? QStringLiteral("Last used ") + relativeTime(grant.lastAccessAt->toDateTime(), now)
            : QStringLiteral("Linked, not used yet");
        out << QVariantMap{{QStringLiteral("id"), grant.id},
                           {QStringLiteral("name"), grant.name},
                           {QStringLiteral("line"), line},
                           {QStringLiteral("removed"), false}};
    }
    // Removed phones follow the linked ones and carry `removed` as true, so QML can tell the rows
    // apart within one list.
    for (const OruLinkPeerGrant &grant : m_phones->revoked()) {
        const QString line = grant.revokedAt
            ? QStringLiteral("Removed ") + relativeTime(grant.revokedAt->toDateTime(), now)
            : QStringLiteral("Removed");
        out << QVariantMap{{QStringLiteral("id"), grant.id},
                           {QStringLiteral("name"), grant.name},
                           {QStringLiteral("line"), line},
                           {QStringLiteral("removed"), true}};
    }
    return out;
}

QString LinkedDevicesSectionModel::revokeTitle() const
{
    // The phone may have left the list while the question is open, or the question may just have
    // been cleared. The title then falls back to a general word.
    const auto found = m_revokeAsk ? grant(*m_revokeAsk) : std::nullopt;
    return QStringLiteral("Revoke ") + (found ? found->name : QStringLiteral("this device")) + QLatin1Char('?');
}

QString LinkedDevicesSectionModel::revokeMessage() const
{
    return QStringLiteral("This phone loses External Brain access immediately and must be paired again to reconnect.");
}

QString LinkedDevicesSectionModel::reapproveTitle() const
{
    const auto found = m_reapproveAsk ? grant(*m_reapproveAsk) : std::nullopt;
    return QStringLiteral("Let ") + (found ? found->name : QStringLiteral("this phone")) + QStringLiteral(" pair again?");
}

QString LinkedDevicesSectionModel::reapproveMessage() const
{
    return QStringLiteral("You removed this phone, so O.ru refuses its pairing offers. Re-admitting it is a "
                          "deliberate choice: it pairs like a new phone — scan the code and compare the six digits.");
}

// A finished pairing keeps the sheet up even when the invitation is gone, so its result can be
// read. The test is whether a completed name exists, not whether it has any text.
bool LinkedDevicesSectionModel::sheetShown() const
{
    return m_services.host && (!m_services.host->pairingURL().isEmpty() || m_services.host->pairingCompletedName());
}

// Looks through the linked phones before the removed ones, so an id found in both gives the linked
// entry. The result is a copy and stays valid when the lists are loaded again.
std::optional<OruLinkPeerGrant> LinkedDevicesSectionModel::grant(const QString &id) const
{
    for (const auto *list : {&m_phones->peers(), &m_phones->revoked()})
        for (const OruLinkPeerGrant &g : *list)
            if (g.id == id)
                return g;
    return std::nullopt;
}

void LinkedDevicesSectionModel::appeared()
{
    if (m_services.login)
        m_services.login->refreshState();
    reload();
}

void LinkedDevicesSectionModel::applicationActivated()
{
    // The entry file can be changed by other programs while this one is in the background, so its
    // state is read again on return.
    if (m_services.login)
        m_services.login->refreshState();
}

void LinkedDevicesSectionModel::reload()
{
    // The returned task is dropped on purpose of the slot's void signature. A QCoro task starts at
    // once and dropping it does not cancel it; a caller that must wait for the phones uses
    // `reloadNow`.
    reloadNow();
}

QCoro::Task<void> LinkedDevicesSectionModel::reloadNow()
{
    return m_phones->reload();
}

void LinkedDevicesSectionModel::setLogin(bool on)
{
    // Checked again here because the state may have changed between the drawing of the switch and
    // the click.
    if (m_services.login && loginEnabled())
        m_services.login->setEnabled(on);
}

void LinkedDevicesSectionModel::reviewLoginItems()
{
    // This desktop asks no approval for its startup entries; reading the
    // state again is all there is to review.
    if (m_services.login)
        m_services.login->refreshState();
}

void LinkedDevicesSectionModel::retryListening()
{
    if (m_services.host)
        m_services.host->retryListening();
}

void LinkedDevicesSectionModel::pair()
{
    // `pairEnabled` also covers a missing host, so the pointer can be used without another test.
    // The false means that this pairing gives no leave to re-admit a removed phone.
    if (pairEnabled())
        m_services.host->beginPairing(sharedBrainKeys(), false);
}

void LinkedDevicesSectionModel::askRevoke(const QString &id)
{
    // Refuses while other work on the phones is running and for an id no longer listed, so no
    // question opens about a phone that isn't there.
    if (working() || !grant(id))
        return;
    m_revokeAsk = id;
    emit changed();
}

void LinkedDevicesSectionModel::cancelRevoke()
{
    if (!m_revokeAsk)
        return;
    m_revokeAsk.reset();
    emit changed();
}

void LinkedDevicesSectionModel::confirmRevoke()
{
    if (!m_revokeAsk)
        return;
    // The phone is looked up before the id is cleared, and as a copy. The question closes first
    // and the revoke follows; if the phone has gone meanwhile, only the question closes.
    const auto found = grant(*m_revokeAsk);
    m_revokeAsk.reset();
    emit changed();
    if (found)
        revoke(*found);
}

void LinkedDevicesSectionModel::revoke(const OruLinkPeerGrant &target)
{
    m_phones->revoke(target.id);
}

void LinkedDevicesSectionModel::askReapprove(const QString &id)
{
    if (!pairAgainEnabled() || !grant(id))
        return;
    m_reapproveAsk = id;
    emit changed();
}

void LinkedDevicesSectionModel::cancelReapprove()
{
    if (!m_reapproveAsk)
        return;
    m_reapproveAsk.reset();
    emit changed();
}

void LinkedDevicesSectionModel::confirmReapprove()
{
    // Without an open question nothing happens, so a second confirm can't start another pairing.
    // The stored id is not passed on; it only served the question's title.
    if (!m_reapproveAsk)
        return;
    m_reapproveAsk.reset();
    emit changed();
    // The leave to re-admit belongs to the pairing that opens, not to the phone chosen.
    if (m_services.host)
        m_services.host->beginPairing(sharedBrainKeys(), true);
}

void LinkedDevicesSectionModel::sheetDismissed()
{
    // The sheet also closes because the host has ended the pairing. `sheetShown` is then already
    // false, and no cancel is sent for a pairing that is over.
    if (m_services.host && sheetShown())
        m_services.host->cancelPairing();
}
