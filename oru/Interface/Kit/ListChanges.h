#pragma once
// The row changes that turn a list model's rows into new ones, so the model
// can tell its views row by row (these rows went, these came) instead of
// resetting: a view keeps the items of the rows that stay, and with them
// what the person looks at and where the list is scrolled. A reset would
// make every drawn row again and send the list back to its top.
//
// Rows are told apart by a key, each key at most once in a list. The rows
// that stay are the longest run of rows found in the same order in both
// lists; every other old row is removed and every other new row inserted,
// in runs. A row whose place changed is removed and inserted again.
//
// Applying a plan: remove `removals` in the order given (last rows first,
// indices in the old list, which still hold because rows after them go
// first), then insert `insertions` in the order given (indices in the new
// list: every row before one is then already in its final place). The rows
// that stayed are at their new indices; the model compares them with the
// new rows for changes of content.
#include <QHash>
#include <QList>

#include <algorithm>
#include <optional>
#include <vector>

namespace ListChanges {

struct Run
{
    qsizetype first = 0;
    qsizetype count = 0;
    bool operator==(const Run &) const = default;
};

struct Plan
{
    QList<Run> removals;
    QList<Run> insertions;
};

// The plan from `from` to `to`; nothing when a key is in either list twice,
// or when more than `maxRuns` runs would be needed (a list changed through
// and through is better replaced whole).
template<class Key>
std::optional<Plan> plan(const QList<Key> &from, const QList<Key> &to, qsizetype maxRuns)
{
    QHash<Key, qsizetype> placeInTo;
    placeInTo.reserve(to.size());
    for (qsizetype i = 0; i < to.size(); ++i) {
        if (placeInTo.contains(to[i]))
            return std::nullopt;
        placeInTo.insert(to[i], i);
    }
    // For each old row, its place in the new list (-1: it goes).
    std::vector<qsizetype> target(size_t(from.size()), -1);
    std::vector<char> taken(size_t(to.size()), 0);
    for (qsizetype k = 0; k < from.size(); ++k) {
        const auto found = placeInTo.constFind(from[k]);
        if (found == placeInTo.cend())
            continue;
        if (taken[size_t(*found)])
            return std::nullopt;
        taken[size_t(*found)] = 1;
        target[size_t(k)] = *found;
    }
    // The longest run of old rows whose new places rise (patience sorting):
    // `tails[n]` is the old row ending the best rising run of length n + 1.
    std::vector<qsizetype> tails;
    std::vector<qsizetype> before(size_t(from.size()), -1);
    for (qsizetype k = 0; k < from.size(); ++k) {
        const qsizetype place = target[size_t(k)];
        if (place < 0)
            continue;
        const auto at = std::lower_bound(tails.begin(), tails.end(), place,
                                         [&](qsizetype row, qsizetype value) { return target[size_t(row)] < value; });
        if (at != tails.begin())
            before[size_t(k)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(k);
        else
            *at = k;
    }
    std::vector<char> staysFrom(size_t(from.size()), 0);
    std::vector<char> staysTo(size_t(to.size()), 0);
    for (qsizetype k = tails.empty() ? -1 : tails.back(); k >= 0; k = before[size_t(k)]) {
        staysFrom[size_t(k)] = 1;
        staysTo[size_t(target[size_t(k)])] = 1;
    }
    Plan made;
    for (qsizetype k = from.size() - 1; k >= 0;) {
        if (staysFrom[size_t(k)]) {
            --k;
            continue;
        }
        qsizetype first = k;
        while (first > 0 && !staysFrom[size_t(first - 1)])
            --first;
        made.removals.append({first, k - first + 1});
        if (made.removals.size() > maxRuns)
            return std::nullopt;
        k = first - 1;
    }
    for (qsizetype i = 0; i < to.size();) {
        if (staysTo[size_t(i)]) {
            ++i;
            continue;
        }
        qsizetype last = i;
        while (last + 1 < to.size() && !staysTo[size_t(last + 1)])
            ++last;
        made.insertions.append({i, last - i + 1});
        if (made.removals.size() + made.insertions.size() > maxRuns)
            return std::nullopt;
        i = last + 1;
    }
    return made;
}

// Runs of indices (ascending) where `differs(i)` holds, for one change
// notice per run.
template<class Differs>
QList<Run> changedRuns(qsizetype count, Differs &&differs)
{
    QList<Run> runs;
    for (qsizetype i = 0; i < count; ++i) {
        if (!differs(i))
            continue;
        if (!runs.isEmpty() && runs.last().first + runs.last().count == i)
            ++runs.last().count;
        else
            runs.append({i, 1});
    }
    return runs;
}

} // namespace ListChanges
