#pragma once
// The one place that reads a file the model asks to deliver out of the shell
// sandbox's workspace.
//
// The model's path is turned into plain names first. The walk then starts
// from a descriptor of the source folder and opens one name at a time
// relative to the folder before it, never following a symbolic link, so a
// link anywhere on the way (even one pointing back inside, even one put there
// after the path was checked) is refused. The size is judged on the file that
// was actually opened, and the copy streams in chunks of 1 MiB, stopping as
// soon as more than 50,000,000 bytes were read, so a file that grows while it
// is copied is stopped too.
#include <QString>
#include <QStringList>

#include <exception>

// Where delivered files are read from: `root` is opened normally (a link at
// the root itself is followed); the names of `inside` are walked like the
// names of a requested path.
struct TaskDeliverySource
{
    QString root;
    QStringList inside;

    // The shell sandbox's workspace: the application-support folder, then
    // "sandbox" and "workspace". Made once.
    static const TaskDeliverySource &sandbox();

    bool operator==(const TaskDeliverySource &) const = default;
};

namespace TaskDeliveryCopy {

// Why a file was not copied.
enum class Refusal {
    outside,  // malformed, leaves the source folder, or meets a link on the way
    missing,  // nothing there, a folder needed and something else there, or no regular file
    tooLarge, // over the limit
};

// Thrown with the refusal.
class Refused : public std::exception
{
public:
    explicit Refused(Refusal refusal) : m_refusal(refusal) {}
    Refusal refusal() const { return m_refusal; }
    const char *what() const noexcept override { return "delivery copy refused"; }

private:
    Refusal m_refusal;
};

// A file of exactly this many bytes still passes.
inline constexpr qint64 kLimit = 50000000;
inline constexpr qint64 kChunk = 1048576;

// The names of the model's path: refused as outside when it begins with "/"
// or "~" or holds a backslash; split at "/", empty and "." names dropped;
// outside when nothing is left or a name is ".." or holds a NUL.
QStringList components(const QString &path);

// Copies the one regular file at `names` below `source` into `destination`
// and returns the bytes copied. Throws Refused, or TaskWorkspaceError when
// the destination cannot be created or written. A failed copy leaves no
// destination behind; a refusal before the copy does not touch it.
qint64 copy(const QStringList &names, const TaskDeliverySource &source, const QString &destination);

// What a failed open of `name` in the open folder `folder` means: ELOOP or a
// link there is outside; anything else is missing.
Refusal refusalForOpenFailure(int error, int folder, const QByteArray &name);

// Copies from the open `descriptor` (left open) into `destination`, created
// empty first (an existing file is emptied), in reads of at most kChunk
// bytes; throws Refused(tooLarge) as soon as more than `limit` bytes were
// read. Returns the count. Throws TaskWorkspaceError on a file-system
// failure; the caller removes the destination after any failure.
qint64 copyBounded(int descriptor, const QString &destination, qint64 limit);

} // namespace TaskDeliveryCopy
