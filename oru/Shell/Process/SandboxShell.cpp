/*
 * Starts shell commands in a confined sandbox and wipes that sandbox's folder on request. A start
 * builds one request and runs it on a worker, either in a sandbox prepared ahead or in a newly
 * spawned one, and then has the next spare prepared. The spare sits in a lock-guarded slot shared
 * with pool workers, and a generation number tells those workers whether their result is still
 * wanted. A wash closes the gate and the slot, kills what runs, waits for the gate to drain,
 * deletes the folder and opens both again.
 */
#include "oru/Shell/Process/SandboxShell.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ReservedEnvironment.h"
#include "oru/Shell/Process/ShellLog.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <QThreadPool>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// Makes `path` and the folders above it; throws with the system's reason.
void makeFolder(const QString &path)
{
    const QByteArray bytes = QFileInfo(path).absoluteFilePath().toLocal8Bit();
    // Each prefix that ends before a slash or at the end of the path is made in turn, parents
    // first. For "/a/b" the calls are "/a" at 2 and "/a/b" at 4. EEXIST counts as success, so
    // starts running side by side can make the same folders.
    for (qsizetype at = 1; at <= bytes.size(); ++at) {
        if (at < bytes.size() && bytes.at(at) != '/')
            continue;
        const QByteArray prefix = bytes.left(at);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            // Kept at once, because the logging below may change errno before the message is
            // built.
            const int error = errno;
            qCWarning(shellLog()) << "the sandbox folder could not be made, errno" << error
                                  << "; the command does not start";
            throw TaskToolError(QStringLiteral("The sandbox folder could not be made (")
                                + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(")."));
        }
    }
}

bool isVariableName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

} // namespace

// The sandbox made ahead for the next plain command (see SandboxSpawn::Spare).
// Shared with the workers that fill it, which may outlive the shell.
struct SandboxShell::SpareSlot
{
    // Guards the four fields below.
    std::mutex lock;
    std::unique_ptr<SandboxSpawn::Spare> spare;
    bool open = true;
    // True while a worker prepares a spare, so that at most one fill runs at a time.
    bool filling = false;
    // Moves on each close, so a spare made before a wash is never kept after it.
    quint64 generation = 0;

    // Leaves the slot empty. The caller owns the result, which may be null, and destroys it
    // without the lock held.
    std::unique_ptr<SandboxSpawn::Spare> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::move(spare);
    }
};

SandboxShell::SandboxShell(QString folder, TaskShellSandbox &sandbox, ShellConfinement confinement, ContinuousClock *clock)
    : m_spares(std::make_shared<SpareSlot>())
    , m_folder(std::move(folder))
    , m_sandbox(sandbox)
    , m_confinement(std::move(confinement))
    , m_clock(clock)
{
}

SandboxShell::~SandboxShell()
{
    // Declared outside the locked block so the spare is ended after the lock is released. A fill
    // still running finds the slot closed and drops what it made.
    std::unique_ptr<SandboxSpawn::Spare> spare;
    {
        std::lock_guard<std::mutex> guard(m_spares->lock);
        m_spares->open = false;
        ++m_spares->generation;
        spare = std::move(m_spares->spare);
    }
}

bool SandboxShell::hasSpare() const
{
    std::lock_guard<std::mutex> guard(m_spares->lock);
    return m_spares->spare != nullptr;
}

// Returns at once when the slot is closed, full or already being filled. Otherwise a pool thread
// prepares the spare without holding the lock. It works on copies and the shared slot, so it needs
// nothing of the shell.
void SandboxShell::refill(std::shared_ptr<SpareSlot> slot, ShellConfinement confinement, QString folder,
                      QStringList environment)
{
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> guard(slot->lock);
        if (!slot->open || slot->spare || slot->filling)
            return;
        slot->filling = true;
        generation = slot->generation;
    }
    QThreadPool::globalInstance()->start([slot, confinement, folder, environment, generation] {
        std::unique_ptr<SandboxSpawn::Spare> made;
        try {
            made = SandboxSpawn::Spare::prepare(confinement, folder, environment);
        } catch (const std::exception &error) {
            qCInfo(shellLog()) << "a sandbox could not be made ahead:" << Log::masked(QString::fromUtf8(error.what()))
                               << "; the next command starts the usual way";
        }
        // Outlives the guard below, so an unwanted spare is ended only after the lock is released.
        std::unique_ptr<SandboxSpawn::Spare> unused;
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            slot->filling = false;
            // Looking at `open` alone would not do: a fill begun at generation 4 may finish after
            // a wash has closed the slot, making it 5, and opened it again. The numbers then
            // differ and the spare is dropped.
            if (made && slot->open && slot->generation == generation && !slot->spare)
                slot->spare = std::move(made);
            else
                unused = std::move(made);
        }
    });
}

// Closes the slot before emptying it, so no fill can put a spare in between the two steps. A fill
// under way is not waited for; the new generation makes it discard its result.
QCoro::Task<void> SandboxShell::closeSpares()
{
    std::shared_ptr<SpareSlot> slot = m_spares;
    {
        std::lock_guard<std::mutex> guard(slot->lock);
        slot->open = false;
        ++slot->generation;
    }
    // Ending a spare waits for its processes: off the interface thread.
    auto end = [slot] { slot->take().reset(); };
    co_await onWorker(end);
}

// Only permits filling again; the next plain command that starts brings the new spare. The
// generation stays as it is, so older fills remain unwanted.
void SandboxShell::reopenSpares()
{
    std::lock_guard<std::mutex> guard(m_spares->lock);
    m_spares->open = true;
}

QString SandboxShell::defaultFolder()
{
    return AppPaths::applicationSupport() + QStringLiteral("/sandbox/workspace");
}

QStringList SandboxShell::baseEnvironment(const QString &home)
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

// Drops names that the base environment sets, so an entry such as PATH cannot appear twice with
// different values. Entries that are refused are left out silently and do not fail the start.
QMap<QString, QString> SandboxShell::extraVariables(const QMap<QString, QString> &environment)
{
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

// Base entries come first, then the extras. When no extra is kept, the list equals
// baseEnvironment() exactly, which is how start() recognises a plain command; passing only PATH
// therefore still counts as plain.
QStringList SandboxShell::shellEnvironment(const QMap<QString, QString> &environment) const
{
    QStringList entries = baseEnvironment(m_folder);
    const QMap<QString, QString> extra = extraVariables(environment);
    for (auto entry = extra.cbegin(); entry != extra.cend(); ++entry)
        entries << entry.key() + QLatin1Char('=') + entry.value();
    return entries;
}

// The command is one argument, so it needs no quoting here. With -f, zsh skips the user's startup
// files.
QStringList SandboxShell::shellArguments(const QString &command)
{
    // "--" ends the shell's options: a command that begins with "-" is run,
    // never read as options of the shell.
    return {QStringLiteral("/bin/zsh"), QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("--"), command};
}

QCoro::Task<TaskShellProcess> SandboxShell::start(QString command, QMap<QString, QString> environment,
                                              std::shared_ptr<TaskShellBuffer> buffer)
{
    SandboxSpawn::Request request;
    request.arguments = shellArguments(command);
    request.folder = m_folder;
    request.environment = shellEnvironment(environment);
    request.confinement = m_confinement;
    request.handler = [buffer](const TaskShellEvent &event) { buffer->apply(event); };
    request.registry = m_sandbox.registry;
    TaskShellSandbox *sandbox = &m_sandbox;
    // A raw pointer: the TaskShellSandbox must outlive every command that holds this callback.
    request.markWedged = [sandbox] { sandbox->markWedged(); };
    // A command without extra variables may take the sandbox made ahead of
    // it; one that carries secrets always gets a sandbox of its own.
    const QStringList plainEnvironment = baseEnvironment(m_folder);
    const bool plain = request.environment == plainEnvironment;
    std::shared_ptr<SpareSlot> slot = m_spares;
    auto work = [request, slot, plain, command]() -> TaskShellProcess {
        // Done on each start, since a wash deletes this folder along with its parent.
        makeFolder(request.folder);
        if (plain) {
            std::unique_ptr<SandboxSpawn::Spare> spare = slot->take();
            // A spare that does not suit, or whose release throws, is destroyed at the end of this
            // block, before the usual spawn begins.
            if (spare && spare->suits(request.folder, request.environment)) {
                try {
                    return spare->release(command, request.handler, request.registry, request.markWedged)->handle();
                } catch (const std::exception &error) {
                    qCInfo(shellLog()) << "the sandbox made ahead could not take the command:"
                                       << Log::masked(QString::fromUtf8(error.what())) << "; it starts the usual way";
                }
            }
        }
        return SandboxSpawn::spawn(request)->handle();
    };
    TaskShellProcess process = co_await onWorker(work);
    // Reached only when the start succeeded; a failed one leaves the slot empty until a later
    // plain command.
    if (plain)
        refill(slot, m_confinement, m_folder, plainEnvironment);
    co_return process;
}

// The order matters: the gate and the slot close first so that nothing new comes in while the
// running commands are killed, and the folder is deleted only after the wait for the gate.
QCoro::Task<WashOutcome> SandboxShell::wash()
{
    m_sandbox.gate.close();
    co_await closeSpares();

    TaskShellSandbox *sandbox = &m_sandbox;
    auto stopAll = [sandbox] {
        // Every command gets its kill before any is waited for, so their
        // namespaces die side by side and one slow one does not hold the
        // others' kills back.
        const std::vector<std::shared_ptr<SandboxProcess>> live = sandbox->registry->live();
        for (const std::shared_ptr<SandboxProcess> &process : live)
            process->kill();
        bool everythingStopped = true;
        // Goes on after a failure so that each command is waited for. Each wait has its own
        // 30-second bound, so two stuck commands can take about a minute.
        for (const std::shared_ptr<SandboxProcess> &process : live) {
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
    const bool wedgedBefore = m_sandbox.wedged.isSet();

    ContinuousClock &clock = m_clock ? *m_clock : ContinuousClock::standard();
    const bool drained = co_await m_sandbox.gate.drain(kWashDrain, clock);

    // The parent of the working folder: for the default ".../sandbox/workspace" this is
    // ".../sandbox", and everything in it goes.
    const QString whole = QFileInfo(m_folder).absolutePath();
    auto remove = [whole] {
        const FileOps::Result removed = FileOps::removeRecursively(whole);
        // ENOENT means there was nothing to delete, which counts as deleted.
        if (!removed.ok && removed.error != ENOENT) {
            qCWarning(shellLog()) << "the sandbox folder could not be deleted, errno" << removed.error
                                  << "; the wash reports a failure";
            return false;
        }
        return true;
    };
    const bool deleted = co_await onWorker(remove);

    WashOutcome outcome = deleted ? WashOutcome::complete : WashOutcome::failed;
    // The mark is looked at again because a command being disposed of may have set it during the
    // waits above. Any of these turns the outcome into a failure, even when the folder was
    // deleted.
    if (wedgedBefore || !drained || m_sandbox.wedged.isSet()) {
        if (!drained)
            qCCritical(shellLog()) << "commands were still inside the sandbox after the wash's wait; it is closed";
        m_sandbox.markWedged();
        outcome = WashOutcome::failed;
    }
    // Also done after a failed wash; the wedged mark is not cleared here.
    reopenSpares();
    m_sandbox.gate.reopen();
    co_return outcome;
}
