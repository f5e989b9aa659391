/*
 * Starts zsh commands in the sandbox folder and washes that folder away. start() puts together the
 * arguments and environment, then has a worker make the folder and spawn the process. wash()
 * closes the gate, stops the live processes, waits for the gate to drain, deletes the folder and
 * opens the gate again. Both work on the same TaskShellSandbox: its registry leads wash() to the
 * running processes, and its wedged flag records that something could not be stopped.
 */
#include "OruMac/Shell/Process/MacShell.h"

#include "OruMac/Platform/AppPaths.h"
#include "OruMac/Platform/ContinuousClock.h"
#include "OruMac/Platform/FileOps.h"
#include "OruMac/Platform/Log.h"
#include "OruMac/Platform/ReservedEnvironment.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

const QLoggingCategory &shellLog()
{
    return ORU_LOG_MAC("shell");
}

// Makes `path` and the folders above it; throws with the system's reason.
void makeFolder(const QString &path)
{
    const QByteArray bytes = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    // Stops at each slash and at the end: "/a/b" makes "/a" at 2 and "/a/b" at 4. Starting at 1
    // passes over the root.
    for (qsizetype at = 1; at <= bytes.size(); ++at) {
        if (at < bytes.size() && bytes.at(at) != '/')
            continue;
        const QByteArray prefix = bytes.left(at);
        // EEXIST is the usual case for the upper folders; they keep the mode they have, and only
        // new ones get 0700.
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            // Copied at once, since the logging below may change errno.
            const int error = errno;
            qCWarning(shellLog()) << "the sandbox folder could not be made, errno" << error
                                  << "; the command does not start";
            throw TaskToolError(QStringLiteral("The sandbox folder could not be made (")
                                + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(")."));
        }
    }
}

// Takes "_A1" but neither "1A" nor "A=B".
bool isVariableName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// The clock may be null; wash() then uses the standard one.
MacShell::MacShell(QString folder, TaskShellSandbox &sandbox, ShellConfinement confinement, ContinuousClock *clock)
    : m_folder(std::move(folder)), m_sandbox(sandbox), m_confinement(std::move(confinement)), m_clock(clock)
{
}

QString MacShell::defaultFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/sandbox/workspace");
}

QStringList MacShell::baseEnvironment(const QString &home)
{
    return {
        QStringLiteral("PATH=/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin"),
        QStringLiteral("HOME=") + home,
        // The sandbox's own /tmp is private to each command.
        QStringLiteral("TMPDIR=/tmp"),
        // Every Debian system has this locale; en_US.UTF-8 may be missing.
        QStringLiteral("LANG=C.UTF-8"),
        QStringLiteral("TERM=dumb"),
        QStringLiteral("NO_COLOR=1"),
    };
}

// Variables that do not pass are dropped without an error, so the command still runs.
QMap<QString, QString> MacShell::extraVariables(const QMap<QString, QString> &environment)
{
    // These are the names baseEnvironment() sets. Keep the two lists in step: a name added only
    // there could reach the child twice.
    static const QStringList fixed{QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("TMPDIR"),
                                   QStringLiteral("LANG"), QStringLiteral("TERM"), QStringLiteral("NO_COLOR")};
    QMap<QString, QString> kept;
    for (auto entry = environment.cbegin(); entry != environment.cend(); ++entry) {
        // A name with "=" or a value with NUL would change what the child
        // sees as other variables.
        if (fixed.contains(entry.key()) || isReservedEnvironmentName(entry.key()) || !isVariableName(entry.key())
            || entry.value().contains(QChar(0)))
            continue;
        kept.insert(entry.key(), entry.value());
    }
    return kept; // QMap keeps names in ascending order
}

QStringList MacShell::shellEnvironment(const QMap<QString, QString> &environment) const
{
    QStringList entries = baseEnvironment(m_folder);
    const QMap<QString, QString> extra = extraVariables(environment);
    for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry)
        entries << entry.key() + QLatin1Char('=') + entry.value();
    return entries;
}

// With -f zsh does not read the user's startup files such as .zshrc, so they cannot change how a
// command runs.
QStringList MacShell::shellArguments(const QString &command)
{
    // "--" ends the shell's options: a command that begins with "-" is run,
    // never read as options of the shell.
    return {QStringLiteral("/bin/zsh"), QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("--"), command};
}

QCoro::Task<TaskShellProcess> MacShell::start(QString command, QMap<QString, QString> environment,
                                              std::shared_ptr<TaskShellBuffer> buffer)
{
    MacSpawn::Request request;
    request.arguments = shellArguments(command);
    request.folder = m_folder;
    request.environment = shellEnvironment(environment);
    request.confinement = m_confinement;
    // The handler shares ownership of the buffer, so events that arrive after start() has returned
    // still have a place to go.
    request.handler = [buffer](const TaskShellEvent &event) { buffer->apply(event); };
    request.registry = m_sandbox.registry;
    TaskShellSandbox *sandbox = &m_sandbox;
    // Holds a plain pointer: the sandbox has to outlive every process that may still call this.
    request.markWedged = [sandbox] { sandbox->markWedged(); };
    auto work = [request]() -> TaskShellProcess {
        // Done before every spawn because a wash may have deleted the folder since the last
        // command. If it throws, nothing is spawned.
        makeFolder(request.folder);
        return MacSpawn::spawn(request)->handle();
    };
    co_return co_await onWorker(work);
}

QCoro::Task<WashOutcome> MacShell::wash()
{
    // The gate closes before the registry is read; a command let in after that reading would be
    // missed by the loop below.
    m_sandbox.gate.close();

    TaskShellSandbox *sandbox = &m_sandbox;
    auto stopAll = [sandbox] {
        bool everythingStopped = true;
        for (const std::shared_ptr<MacProcess> &process : sandbox->registry->live()) {
            // One failure does not end the loop: the remaining processes are still told to stop.
            if (!process->killEverything())
                everythingStopped = false;
        }
        return everythingStopped;
    };
    const bool stopped = co_await onWorker(stopAll);
    if (!stopped) {
        qCCritical(shellLog()) << "the wash could not stop a command; the sandbox is closed until restart";
        m_sandbox.markWedged();
    }
    // Read after the marking above, so it covers both a failed stop just now and a sandbox wedged
    // by an earlier command.
    const bool wedgedBefore = m_sandbox.wedged.isSet();

    ContinuousClock &clock = m_clock ? *m_clock : ContinuousClock::standard();
    const bool drained = co_await m_sandbox.gate.drain(kWashDrain, clock);

    // This is the parent: for ".../sandbox/workspace" it is ".../sandbox", and all of it is
    // deleted. A folder passed to the constructor therefore needs a parent that holds nothing else
    // worth keeping.
    const QString whole = QFileInfo(m_folder).absolutePath();
    auto remove = [whole] {
        const FileOps::Result removed = FileOps::removeRecursively(whole);
        // ENOENT counts as deleted: there is no folder yet if no command has ever run.
        if (!removed.ok && removed.error != ENOENT) {
            qCWarning(shellLog()) << "the sandbox folder could not be deleted, errno" << removed.error
                                  << "; the wash reports a failure";
            return false;
        }
        return true;
    };
    const bool deleted = co_await onWorker(remove);

    WashOutcome outcome = deleted ? WashOutcome::complete : WashOutcome::failed;
    // The flag is read again because a process may have set it during the drain or the deletion.
    // Deleting the folder is not enough for success: with deleted true and drained false the
    // outcome is still failed.
    if (wedgedBefore || !drained || m_sandbox.wedged.isSet()) {
        if (!drained)
            qCCritical(shellLog()) << "commands were still inside the sandbox after the wash's wait; it is closed";
        m_sandbox.markWedged();
        outcome = WashOutcome::failed;
    }
    // Reached after a failed wash too; from then on the wedged flag, not the gate, marks the
    // sandbox as unusable.
    m_sandbox.gate.reopen();
    co_return outcome;
}
