/*
 * Connects the linked phones section to two things outside it: the running link host and the entry
 * file that starts the program at login. LinkHostDevices keeps no copy of the host's state; it
 * converts the values on every read and passes the host's signals on as `changed`.
 * AutostartLoginItem does keep a state, which it takes from the disk in `refreshState`, before and
 * after each change it makes. LinkPeersNotice is one object for the whole process, through which
 * parts that don't know each other announce a change of phones.
 */
#include "oru/Interface/Settings/LinkDevicesHost.h"

#include "oru/Link/LinkHostService.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

LinkDevicesHost::~LinkDevicesHost() = default;
LinkLoginItem::~LinkLoginItem() = default;

QString AbsentLinkHost::unavailableReason() const
{
    return QStringLiteral("O.ru Link is not available in this version of O.ru.");
}

// Joins the host's two signals into one, so a listener reads both state and pairing values again
// after either.
LinkHostDevices::LinkHostDevices(OruLinkHostService &host, QObject *parent) : LinkDevicesHost(parent), m_host(host)
{
    connect(&m_host, &OruLinkHostService::stateChanged, this, &LinkDevicesHost::changed);
    connect(&m_host, &OruLinkHostService::pairingChanged, this, &LinkDevicesHost::changed);
}

LinkDevicesHost::State LinkHostDevices::state() const
{
    // There is no default case, so a compiler can warn when a new kind is added. The return below
    // the switch treats a value outside the three as unavailable.
    switch (m_host.state().kind) {
    case OruLinkHostService::StateKind::unavailable: return State::unavailable;
    case OruLinkHostService::StateKind::starting: return State::starting;
    case OruLinkHostService::StateKind::ready: return State::ready;
    }
    return State::unavailable;
}

QString LinkHostDevices::unavailableReason() const
{
    // The host's reason is passed on only while it is unavailable, so a text belonging to another
    // state does not show up as a failure.
    return m_host.state().kind == OruLinkHostService::StateKind::unavailable ? m_host.stateReason() : QString();
}

QString LinkHostDevices::pairingURL() const
{
    // Fully encoded, so the text holds only ASCII characters, with anything else percent-encoded.
    // An absent invitation becomes an empty string, which callers test with `isEmpty`.
    const auto url = m_host.pairingURL();
    return url ? url->toString(QUrl::FullyEncoded) : QString();
}

std::optional<QDateTime> LinkHostDevices::pairingExpiresAt() const
{
    const auto at = m_host.pairingExpiresAt();
    return at ? std::optional<QDateTime>(at->toDateTime()) : std::nullopt;
}

std::optional<LinkPairingPreview> LinkHostDevices::pairingPreview() const
{
    const auto preview = m_host.pairingPreview();
    if (!preview)
        return std::nullopt;
    return LinkPairingPreview{preview->peerID, preview->peerName, preview->verificationCode};
}

std::optional<QString> LinkHostDevices::pairingCompletedName() const { return m_host.pairingCompletedName(); }
std::optional<QString> LinkHostDevices::pairingMessage() const { return m_host.pairingMessage(); }

void LinkHostDevices::beginPairing(const QStringList &brainKeys, bool reapprove)
{
    m_host.beginPairing(brainKeys, reapprove);
}

void LinkHostDevices::retryListening() { m_host.retryListening(); }
void LinkHostDevices::confirmCode() { m_host.confirmCode(); }
// The names differ on the two sides from here on: renew asks for a new code, cancel maps to
// `cancelPairing`, and abandon maps to `stopPairing`. Keep the last two apart, since the sheet
// uses them for different ways of leaving.
void LinkHostDevices::renewPairing() { m_host.showNewCode(); }
void LinkHostDevices::cancelPairing() { m_host.cancelPairing(); }
void LinkHostDevices::abandonPairing() { m_host.stopPairing(); }

// Fills in the defaults for empty arguments and reads the state from disk at once, so `state` is
// right before anyone calls `refreshState`.
AutostartLoginItem::AutostartLoginItem(QString folder, QString program, QObject *parent)
    : LinkLoginItem(parent)
    , m_folder(folder.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::ConfigLocation) + QStringLiteral("/autostart")
                   : std::move(folder))
    , m_program(program.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(program))
{
    refreshState();
}

QString AutostartLoginItem::entryPath() const { return QDir(m_folder).filePath(QString::fromLatin1(kFileName)); }

QByteArray AutostartLoginItem::entryText(const QString &program)
{
    // Two layers of escaping, as desktop entries are read: first the program
    // becomes one quoted argument of the command line (a backslash before
    // each of " ` $ \, and % doubled so it is no field code), then the whole
    // line becomes a string value (its backslashes doubled, line breaks and
    // tabs written as escapes). With one layer only, a path holding any of
    // those characters gives a line the desktop refuses or reads as another
    // command.
    QString argument;
    // For example `/opt/a$b` becomes `/opt/a\$b` here, and the second pass then writes
    // `/opt/a\\$b`. A single backslash in the path ends up as four, and `50%` becomes `50%%`.
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            argument.append(QLatin1Char('\\'));
        else if (c == QLatin1Char('%'))
            argument.append(QLatin1Char('%'));
        argument.append(c);
    }
    const QString exec = QLatin1Char('"') + argument + QStringLiteral("\" ") + QString::fromLatin1(kBackgroundArgument);
    QString value;
    for (const QChar c : exec) {
        switch (c.unicode()) {
        case '\\': value.append(QStringLiteral("\\\\")); break;
        case '\n': value.append(QStringLiteral("\\n")); break;
        case '\t': value.append(QStringLiteral("\\t")); break;
        case '\r': value.append(QStringLiteral("\\r")); break;
        default: value.append(c);
        }
    }
    // The value is put in by one `arg` call, which does not look for placeholders in the text it
    // inserts. A second chained `arg` would, and a path containing `%1` could then be altered.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=O.ru Link\n"
                          "Comment=Keeps O.ru Link available to your phones\n"
                          "Exec=%1\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(value)
        .toUtf8();
}

// The file's existence is the whole truth about on and off; its contents are not read. A program
// that can't be run gives unavailable even if an entry exists. Any earlier message is dropped, and
// `changed` is emitted only if the state or the message really differs.
void AutostartLoginItem::refreshState()
{
    const State before = m_state;
    const auto message = m_message;
    if (m_program.isEmpty() || !QFileInfo(m_program).isExecutable())
        m_state = State::unavailable;
    else
        m_state = QFileInfo::exists(entryPath()) ? State::on : State::off;
    m_message.reset();
    if (before != m_state || message != m_message)
        emit changed();
}

void AutostartLoginItem::setEnabled(bool on)
{
    // `changed` is emitted while the work is under way, and a listener may call back into this
    // method. The flag turns such a nested call away.
    if (m_working)
        return;
    m_working = true;
    m_message.reset();
    emit changed();
    // Decided on the program as it stands now, not as it stood when the
    // section last looked: a program moved away since gets no entry that
    // would start nothing at the next login.
    refreshState();
    bool ok = true;
    bool missing = false;
    if (on) {
        if (m_state == State::unavailable) {
            ok = false;
            missing = true;
        } else {
            ok = QDir().mkpath(m_folder);
            if (ok) {
                const FileOps::Result written = FileOps::writeAtomically(entryPath(), entryText(m_program));
                if (!written.ok)
                    qCWarning(ORU_LOG_APP("Settings")) << "The login item could not be written:" << written.message;
                ok = written.ok;
            }
        }
    } else if (QFileInfo::exists(entryPath())) {
        // Removing is tried only when the file exists, so switching off something already off
        // succeeds. This path does not ask whether the program is available, so a leftover entry
        // can still be removed.
        ok = QFile::remove(entryPath());
    }
    // Reads the disk again, so the state shows what really happened rather than what was asked. It
    // must come before the message is set, because it clears the message.
    refreshState();
    if (missing)
        m_message = QStringLiteral("The O.ru login helper is unavailable. Reinstall or update O.ru and try again.");
    else if (!ok)
        m_message = QStringLiteral(
            "O.ru could not change Login Items. Review the setting in your desktop's startup settings and try again.");
    m_working = false;
    emit changed();
}

// Made on first use and never deleted, so it stays valid for objects destroyed late at exit. The
// first caller may be on another thread; the new object belongs to that thread, which is why it
// can be moved from there to the application's thread.
LinkPeersNotice &LinkPeersNotice::shared()
{
    static LinkPeersNotice *notice = [] {
        auto *made = new LinkPeersNotice;
        if (auto *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *notice;
}
