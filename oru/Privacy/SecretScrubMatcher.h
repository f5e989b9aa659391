#pragma once
// Finds where known secret values occur in bytes, in one pass over the bytes
// whatever the number of values (an Aho–Corasick automaton), so scrubbing
// megabytes of tool output with many secrets stays linear in the output.
//
// A match is reported by where it ends: after each byte the automaton knows
// the longest value that ends there. Shorter values ending at the same byte
// lie inside that one, so the masked stretches they would add are already
// covered; the merged stretches come out the same as if every occurrence of
// every value had been listed.
#include <QByteArray>
#include <QList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace SecretScrub {

// A stretch [start, end) of bytes, by absolute offset in the scanned output.
struct Range
{
    qint64 start = 0;
    qint64 end = 0;
    friend bool operator==(const Range &, const Range &) = default;
};

class Matcher
{
public:
    using State = std::uint32_t;

    // Above this many table entries (states × distinct bytes of the values,
    // four bytes each) the matcher keeps only its compact form: a few very
    // long values, such as private-key files, would otherwise take tens of
    // megabytes.
    static constexpr std::size_t kDenseTableLimit = std::size_t(1) << 21;

    // `needles` must not be empty strings; empty ones are ignored, since an
    // empty value would "occur" at every position.
    explicit Matcher(const QList<QByteArray> &needles, std::size_t denseTableLimit = kDenseTableLimit);

    static constexpr State kStart = 0;

    // Reads `size` bytes from `state` and returns the state after them. After
    // each byte at which a value ends, calls onMatch(index of the byte,
    // length of the longest value ending there).
    template <typename OnMatch>
    State scan(State state, const unsigned char *data, qsizetype size, OnMatch &&onMatch) const
    {
        if (hasDenseTable()) {
            return m_fewFirstBytes ? scanTable<true>(state, data, size, onMatch)
                                   : scanTable<false>(state, data, size, onMatch);
        }
        for (qsizetype i = 0; i < size; ++i) {
            state = next(state, data[i]);
            if (const auto length = m_longest[state])
                onMatch(i, length);
        }
        return state;
    }

    bool isEmpty() const { return m_longest.size() <= 1; }
    bool hasDenseTable() const { return !m_dense.empty(); }

private:
    // Rows are addressed by their offset in the table, and an entry says in
    // its top bit whether a value ends in the state it leads to, so a step is
    // one load and no multiplication. With few bytes that can begin a value,
    // most of ordinary output is passed over at the start without walking the
    // table; with many, that test costs more than it saves.
    template <bool SkipAtStart, typename OnMatch>
    State scanTable(State state, const unsigned char *data, qsizetype size, OnMatch &onMatch) const
    {
        const std::uint32_t *table = m_dense.data();
        const std::uint32_t classes = m_classCount;
        std::uint32_t row = state * classes;
        for (qsizetype i = 0; i < size; ++i) {
            if constexpr (SkipAtStart) {
                if (row == 0) {
                    while (i < size && m_staysAtStart[data[i]])
                        ++i;
                    if (i == size)
                        break;
                }
            }
            const std::uint32_t entry = table[row + m_byteClass[data[i]]];
            row = entry & ~kEndsValue;
            if (entry & kEndsValue)
                onMatch(i, m_longest[row / classes]);
        }
        return row / classes;
    }

    // One step through the compact form.
    State next(State state, unsigned char byte) const
    {
        while (state != kStart) {
            const auto first = m_edgeBegin[state];
            const auto last = m_edgeBegin[state + 1];
            for (auto e = first; e < last; ++e) {
                if (m_edgeByte[e] == byte)
                    return m_edgeTarget[e];
            }
            state = m_fail[state];
        }
        return m_root[byte];
    }
    // `order` lists every state but the start, shallowest first.
    void buildDenseTable(const std::vector<State> &order, std::size_t limit);

    std::array<State, 256> m_root{};
    // Outgoing edges of every state but the start, grouped by state:
    // m_edgeBegin[s] .. m_edgeBegin[s + 1].
    std::vector<std::uint32_t> m_edgeBegin;
    std::vector<unsigned char> m_edgeByte;
    std::vector<State> m_edgeTarget;
    std::vector<State> m_fail;
    std::vector<std::uint32_t> m_longest;
    // The dense form: one row per state, one column per class of bytes; an
    // entry is the target's row offset, with kEndsValue set when some value
    // ends in the target. Each byte that occurs in a value has a class of its
    // own; all other bytes share class 0 and always lead back to the start.
    std::array<std::uint16_t, 256> m_byteClass{};
    std::uint32_t m_classCount = 1;
    std::array<bool, 256> m_staysAtStart{};
    bool m_fewFirstBytes = false;
    static constexpr std::uint32_t kEndsValue = 0x80000000u;
    std::vector<std::uint32_t> m_dense;
};

// Joins stretches into merged ones as they are found in order of their ends:
// a stretch that starts strictly before the end of the last merged one (or of
// several) is joined to it; one that only touches it stays apart, so two
// values written back to back keep two masks.
template <typename Container>
void addRange(Container &merged, Range range)
{
    while (!merged.empty() && merged.back().end > range.start) {
        range.start = std::min(range.start, merged.back().start);
        range.end = std::max(range.end, merged.back().end);
        merged.pop_back();
    }
    merged.push_back(range);
}

// What one merged run of secret bytes becomes: five BULLET characters.
inline constexpr char kMask[] = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
inline constexpr qsizetype kMaskSize = sizeof(kMask) - 1;

// Appends the window [start, end) of some bytes to `out` with the merged
// stretches [first, last) (ascending) masked. `bytes` points at the byte of
// absolute offset `origin`. A stretch that began before the window is not
// masked again and its bytes stay out; one that begins inside is masked even
// when it runs past the end. Returns the first stretch that can still matter
// to a later window; the ones before it are done with.
template <typename It>
It appendScrubbed(QByteArray &out, const char *bytes, qint64 origin, It first, It last, qint64 start, qint64 end)
{
    qint64 cursor = start;
    It it = first;
    for (; it != last; ++it) {
        if (it->start >= end)
            break;
        if (it->end <= start)
            continue;
        if (cursor < it->start)
            out.append(bytes + (cursor - origin), it->start - cursor);
        if (it->start >= start)
            out.append(kMask, kMaskSize);
        cursor = std::max(cursor, it->end);
        if (it->end > end)
            break;
    }
    if (cursor < end)
        out.append(bytes + (cursor - origin), end - cursor);
    return it;
}

// The merged stretches of `bytes` covered by the values `matcher` knows,
// ascending and disjoint.
std::vector<Range> findRanges(const Matcher &matcher, const QByteArray &bytes);

} // namespace SecretScrub
