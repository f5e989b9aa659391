#pragma once
// How much of one of this process's mappings is resident, read from its
// own smaps: for checks on what the allocator hands back to the system.
// Header-only: the allocator's tests are built without the test support
// library (and its sanitizer).
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>

namespace ResidentPages {

// The resident kilobytes of the mapping that holds `at`; -1 when it is not
// found. Taken as a number: only where the block is matters, never what it
// holds.
inline long kibAround(std::uintptr_t at)
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool inside = false;
    // Read whole: a file of /proc has no size, so it never reads as at its end.
    const QByteArray text = file.readAll();
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty())
            continue;
        const QByteArray &first = fields.at(0);
        if (first.contains('-') && !first.endsWith(':')) {
            const QList<QByteArray> range = first.split('-');
            bool okStart = false;
            bool okEnd = false;
            const std::uintptr_t start = range.value(0).toULongLong(&okStart, 16);
            const std::uintptr_t end = range.value(1).toULongLong(&okEnd, 16);
            inside = okStart && okEnd && start <= at && at < end;
        } else if (inside && first == "Rss:" && fields.size() >= 2) {
            return fields.at(1).toLong();
        }
    }
    return -1;
}

} // namespace ResidentPages
