#pragma once
// The network of a confined command that may reach the outside.
//
// The command always gets a network namespace of its own. With the network
// allowed, slirp4netns runs beside it, outside the sandbox, and gives that
// namespace one interface whose traffic it carries through ordinary
// sockets of O.ru's namespace. So the command reaches outside addresses,
// but not the host's loopback services (the helper refuses its gateway
// alias for them), not the abstract sockets of the host (they belong to
// another namespace), and not the host's /proc/net (its /proc shows its own
// namespace). Names are looked up through the helper's forwarder at
// kResolver, which the sandbox's /etc/resolv.conf names.
//
// The helper joins the namespace while the command is still held, and is
// ended by its pid when the sandbox ends; it also ends by itself when O.ru
// goes away (it watches a pipe whose other end only O.ru holds). It runs in
// a sandbox of its own with a system-call filter.
#include "oru/Shell/Process/ShellFd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <sys/types.h>

class SandboxNetwork
{
public:
    // The helper's name forwarder as the sandbox sees it.
    static constexpr const char *kResolver = "10.0.2.3";

    // The sandbox's /etc/resolv.conf.
    static QByteArray resolverFile();

    // The helper's arguments (without the program), with the user and
    // network namespaces, its ready pipe and its exit pipe at the fixed
    // descriptors it is started with.
    static QStringList helperArguments();

    // Starts `helper` for the network namespace of `init` (a pid; `initFd`
    // its pidfd, which must stay alive while this runs) and waits, at most
    // `limit`, until the interface is up. Throws SandboxSpawn::Failure; nothing
    // is left running when it throws.
    static std::unique_ptr<SandboxNetwork> attach(const QString &helper, pid_t init, int initFd,
                                                  std::chrono::milliseconds limit);

    ~SandboxNetwork();
    SandboxNetwork(const SandboxNetwork &) = delete;
    SandboxNetwork &operator=(const SandboxNetwork &) = delete;

    pid_t pid() const { return m_pid; }
    // Ends the helper by its pid and collects it. Safe to call again.
    void end();

private:
    SandboxNetwork(pid_t pid, ShellFd pidfd, ShellFd exitPipe);

    pid_t m_pid;
    ShellFd m_pidfd;
    ShellFd m_exitPipe; // our end: closing it tells the helper to go
    bool m_ended = false;
};
