#pragma once
// Starting one command confined by the operating system.
//
// Every command runs under bubblewrap: a fresh mount namespace whose root
// is empty except for the system folders (read-only), /proc, a minimal
// /dev, a private /tmp and the sandbox folder (read-write, also HOME and the
// working folder). Nothing of the person's home, /run (the session and
// accessibility buses, the keyring's sockets, the Wayland socket), /tmp
// (the X11 sockets) or /var is there. It gets a pid namespace of its own, a
// new session (no terminal to push keys into), and dies with O.ru.
//
// The command must not run one instruction before we know it is confined:
// bubblewrap holds the sandboxed side until we write to its block pipe, and
// first tells us the pid of the namespace's init. We check that this
// process is our child's child and lives in a pid namespace other than ours
// where it is number 1; only then is it let go. Where bubblewrap is missing
// or cannot make a namespace, the command is refused: it never runs
// unconfined.
//
// It always gets a user namespace (for root too) and keeps no capability:
// run by root, bubblewrap would otherwise hand it all of root's. It always
// gets a network namespace of its own: with the network allowed a helper
// gives that namespace user-mode networking, which reaches outside
// addresses but none of the host's loopback services, abstract sockets or
// /proc/net (see SandboxNetwork); without it the namespace stays empty.
// It may write only to the sandbox folder and to a /tmp and /dev/shm of a
// bounded size; bubblewrap's own root and /dev are made read-only.
//
// Before the command is let go its limits are put in place (see
// ShellLimits): resource limits on the sandbox's first process (inherited
// by everything it starts), a control group where the system lets O.ru
// make one, and a watch for the rest (see SandboxWatch). A command that
// goes past one is stopped, and its run ends with a failure that names the
// limit.
//
// Standard input is /dev/null, standard output and error share one pipe,
// and no other descriptor of ours reaches the child. The spawn blocks (the
// sandbox's report is waited for); call it off the interface thread.
#include "oru/Client/TaskToolAdmission.h"
#include "oru/Shell/Process/SandboxProcess.h"
#include "oru/Shell/Process/ShellFd.h"
#include "oru/Shell/Process/ShellLimits.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// How commands are confined.
struct ShellConfinement
{
    QString bubblewrap = QStringLiteral("/usr/bin/bwrap");
    // Commands may reach the network (installers and downloads need it),
    // through the user-mode network helper. Without it they get an empty
    // network namespace.
    bool network = true;
    QString networkHelper = QStringLiteral("/usr/bin/slirp4netns");
    // The host's resolver file: the sandbox's copy (naming the helper's
    // forwarder) goes where the sandbox finds this one.
    QString hostResolver = QStringLiteral("/etc/resolv.conf");
    // How long the sandbox (and its network helper) may take to come up
    // before the start is given up (its processes are then ended).
    std::chrono::milliseconds reportLimit{30'000};
    ShellLimits limits;
};

namespace SandboxSpawn {

// The system refused a step of the start; `code` is its errno.
class Failure : public TaskToolError
{
public:
    explicit Failure(int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// Both ends of a pipe.
struct Pipe
{
    ShellFd read;
    ShellFd write;
};

// A new pipe, close-on-exec at both ends. Throws Failure.
Pipe makePipe();

// The command cannot be confined here, so it is not run.
class Unprovable : public TaskToolError
{
public:
    enum class Reason {
        missing,      // bubblewrap is not installed
        noNamespaces, // bubblewrap could not make its sandbox
        noNetworkHelper, // the network is allowed but its helper is not installed
    };
    explicit Unprovable(Reason reason);
    Reason reason() const { return m_reason; }

    static QString textFor(Reason reason);

private:
    Reason m_reason;
};

struct Request
{
    QStringList arguments; // the command's argument vector; never empty
    QString folder;        // the sandbox folder: read-write, HOME, working folder
    QStringList environment; // "NAME=value" entries, all the child gets
    ShellConfinement confinement;
    SandboxProcess::Handler handler;
    std::shared_ptr<SandboxProcessRegistry> registry;
    std::function<void()> markWedged;
};

// bubblewrap's arguments for the request (without the program itself),
// with the sandbox's report on descriptor 3, its block pipe on 4 and, with
// the network allowed, its resolver file on 6.
QStringList sandboxArguments(const ShellConfinement &confinement, const QString &folder,
                             const QStringList &command);

// Where the sandbox finds its resolver file: `hostResolver`, or where the
// links it is made of lead (the target need not exist here).
QString resolverPlace(const QString &hostResolver);

// Starts the command and hands it to a SandboxProcess. Throws Failure or
// Unprovable; no child outlives a failed start.
std::shared_ptr<SandboxProcess> spawn(Request request);

// A sandbox made and proven ahead of its command, so that a command starts
// without waiting for the namespaces to be built. Its fixed launcher waits
// for the command text and then becomes the same shell a cold start runs
// ("/bin/zsh -f -c -- <command>"); the command never runs before the
// sandbox is proven. Made for one folder and one environment (commands with
// extra variables start cold). An unused spare is ended with its processes.
class Spare
{
public:
    ~Spare();
    Spare(const Spare &) = delete;
    Spare &operator=(const Spare &) = delete;

    // Blocks; call it off the interface thread. Throws Failure or Unprovable.
    static std::unique_ptr<Spare> prepare(const ShellConfinement &confinement, const QString &folder,
                                          const QStringList &environment);
    // Whether a command for this folder and environment may use it now: the
    // same folder (still the same one on disk), the same environment, and
    // its launcher still waiting.
    bool suits(const QString &folder, const QStringList &environment) const;
    // Hands the command over and returns it running. Throws Failure when the
    // launcher cannot take it (the spare is then spent).
    std::shared_ptr<SandboxProcess> release(const QString &command, SandboxProcess::Handler handler,
                                        std::shared_ptr<SandboxProcessRegistry> registry,
                                        std::function<void()> markWedged);

    static QStringList launcherArguments(const QString &shell);

private:
    struct Held;
    explicit Spare(std::unique_ptr<Held> held);
    std::unique_ptr<Held> m_held;
};

} // namespace SandboxSpawn
