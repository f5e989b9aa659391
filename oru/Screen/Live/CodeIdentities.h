#pragma once
// Who vouches for the code a process runs. On this system the voucher is the
// package that installed the executable (a Debian package whose recorded
// checksum the file still matches, a Flatpak or a Snap), and the identifier
// is the desktop app id that package ships for it. A name the app picks for
// itself at run time (its window class, its claimed app id) is never taken as
// its identity. Checking a package is slow, so answers are cached per process
// and reused only while the process is the very same one (same start time).
#include <QHash>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

struct SignedIdentity
{
    // The desktop app id the package vouches for (never empty).
    QString identifier;
    // The vouching package: "deb:<package>", "flatpak:<app id>" or
    // "snap:<snap name>".
    QString team;
    bool operator==(const SignedIdentity &) const = default;
};
size_t qHash(const SignedIdentity &identity, size_t seed = 0) noexcept;

class CodeIdentities
{
public:
    using Reader = std::function<std::optional<SignedIdentity>(qint32 pid)>;

    // `read` is asked on a cache miss, outside the lock. The live system
    // passes CodeIdentities::readSigned.
    explicit CodeIdentities(Reader read);

    // The identity of `pid` as it ran when it started at `started`
    // (microseconds since 1970). Without a start time: none, and the cache is
    // neither read nor written. A cached answer (also "unsigned") is reused
    // while the start time matches; a new start time reads again. Two callers
    // that miss together both read and the later store wins. Thread-safe.
    std::optional<SignedIdentity> identity(qint32 pid, std::optional<qint64> started);

    // Reads the identity of a running process from the system; never fails,
    // keeps no state, any thread.
    static std::optional<SignedIdentity> readSigned(qint32 pid);

private:
    struct Entry
    {
        std::optional<qint64> started;
        std::optional<SignedIdentity> identity;
    };
    std::mutex m_lock;
    QHash<qint32, Entry> m_known;
    Reader m_read;
};
