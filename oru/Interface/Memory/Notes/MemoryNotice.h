#pragma once
// A sentence a Memory screen shows after something failed, with the form that
// names no note, shown instead while Memory is locked (when there is one).
#include <QString>

#include <exception>
#include <optional>

struct MemoryNotice
{
    QString text;
    std::optional<QString> untitled;

    bool operator==(const MemoryNotice &) const = default;

    // The sentence of a failure: the store's own sentence for its errors
    // (with a form naming no note for the errors that name one), else
    // `fallback`.
    static MemoryNotice fromFailure(const std::exception_ptr &failure, const QString &fallback);
    // What to show: `untitled` while locked when there is one, else `text`.
    QString shown(bool locked) const { return locked && untitled ? *untitled : text; }
};

// Whether Memory is locked now: the lock setting is on (absent counts as on)
// and the owner has not opened Memory during this launch.
class MemoryLock;
class UserDefaults;
bool memoryIsLocked(const MemoryLock &lock, const UserDefaults &defaults);
