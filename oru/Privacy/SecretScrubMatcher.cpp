#include "oru/Privacy/SecretScrubMatcher.h"

#include <algorithm>
#include <utility>

namespace SecretScrub {

namespace {

// Up to this many distinct first bytes of values, scanning passes quickly
// over bytes that begin none (measured on log-like text).
constexpr std::ptrdiff_t kFewFirstBytes = 16;

// The trie of the values while it is being built: children as small lists,
// flattened into the matcher's edge arrays once complete.
struct BuildNode
{
    std::vector<std::pair<unsigned char, std::uint32_t>> children;
    std::uint32_t terminalLength = 0;
};

std::vector<BuildNode> buildTrie(const QList<QByteArray> &needles)
{
    std::vector<BuildNode> nodes(1);
    for (const QByteArray &needle : needles) {
        if (needle.isEmpty())
            continue;
        std::uint32_t at = 0;
        for (const char c : needle) {
            const auto byte = static_cast<unsigned char>(c);
            auto &children = nodes[at].children;
            const auto found = std::find_if(children.begin(), children.end(),
                                            [byte](const auto &child) { return child.first == byte; });
            if (found != children.end()) {
                at = found->second;
                continue;
            }
            const auto added = static_cast<std::uint32_t>(nodes.size());
            nodes[at].children.emplace_back(byte, added);
            nodes.emplace_back();
            at = added;
        }
        nodes[at].terminalLength = static_cast<std::uint32_t>(needle.size());
    }
    return nodes;
}

} // namespace

Matcher::Matcher(const QList<QByteArray> &needles, std::size_t denseTableLimit)
{
    std::vector<BuildNode> nodes = buildTrie(needles);
    const auto count = nodes.size();

    m_edgeBegin.assign(count + 1, 0);
    for (std::size_t s = 0; s < count; ++s) {
        m_edgeBegin[s] = static_cast<std::uint32_t>(m_edgeByte.size());
        if (s == kStart)
            continue; // the start state reads through m_root instead
        auto &children = nodes[s].children;
        std::sort(children.begin(), children.end());
        for (const auto &[byte, target] : children) {
            m_edgeByte.push_back(byte);
            m_edgeTarget.push_back(target);
        }
    }
    m_edgeBegin[count] = static_cast<std::uint32_t>(m_edgeByte.size());

    // Fallback links, shallowest states first so every link a state needs is
    // already known: a state falls back to the longest proper suffix of its
    // bytes that is also the beginning of some value.
    m_fail.assign(count, kStart);
    m_longest.assign(count, 0);
    m_root.fill(kStart);
    std::vector<State> queue;
    queue.reserve(count);
    for (const auto &[byte, target] : nodes[kStart].children) {
        m_root[byte] = target;
        m_longest[target] = nodes[target].terminalLength;
        queue.push_back(target);
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const State s = queue[head];
        for (const auto &[byte, target] : nodes[s].children) {
            const State fallback = next(m_fail[s], byte);
            m_fail[target] = fallback;
            // The state's own value is the longest ending here; otherwise the
            // longest one its fallback knows.
            m_longest[target] = nodes[target].terminalLength ? nodes[target].terminalLength : m_longest[fallback];
            queue.push_back(target);
        }
    }
    buildDenseTable(queue, denseTableLimit);
}

void Matcher::buildDenseTable(const std::vector<State> &order, std::size_t limit)
{
    // One class per byte that some value contains; sample[c] is its byte.
    std::array<unsigned char, 257> sample{};
    auto addClass = [&](unsigned char byte) {
        if (m_byteClass[byte] == 0) {
            sample[m_classCount] = byte;
            m_byteClass[byte] = std::uint16_t(m_classCount++);
        }
    };
    for (int byte = 0; byte < 256; ++byte) {
        if (m_root[byte] != kStart)
            addClass(std::uint8_t(byte));
    }
    for (const unsigned char byte : m_edgeByte)
        addClass(byte);

    const std::size_t states = m_longest.size();
    // Row offsets must stay clear of the kEndsValue bit.
    limit = std::min<std::size_t>(limit, kEndsValue - 1);
    if (states * m_classCount > limit) {
        m_byteClass.fill(0);
        m_classCount = 1;
        return;
    }
    // Class 0 (bytes in no value) leads every state back to the start, as the
    // zero-filled table already says. A state without an edge for a byte goes
    // where its fallback goes, whose row is filled first since it is shallower.
    const std::uint32_t classes = m_classCount;
    auto entry = [&](State target) {
        return target * classes | (m_longest[target] ? kEndsValue : 0u);
    };
    m_dense.assign(states * classes, entry(kStart));
    for (std::uint32_t c = 1; c < classes; ++c)
        m_dense[c] = entry(m_root[sample[c]]);
    for (const State s : order) {
        std::uint32_t *row = &m_dense[std::size_t(s) * classes];
        const std::uint32_t *fallbackRow = &m_dense[std::size_t(m_fail[s]) * classes];
        std::copy(fallbackRow, fallbackRow + classes, row);
        for (auto e = m_edgeBegin[s]; e < m_edgeBegin[s + 1]; ++e)
            row[m_byteClass[m_edgeByte[e]]] = entry(m_edgeTarget[e]);
    }
    for (int byte = 0; byte < 256; ++byte)
        m_staysAtStart[byte] = m_root[byte] == kStart;
    m_fewFirstBytes = std::count(m_staysAtStart.begin(), m_staysAtStart.end(), false) <= kFewFirstBytes;
}

std::vector<Range> findRanges(const Matcher &matcher, const QByteArray &bytes)
{
    std::vector<Range> merged;
    if (matcher.isEmpty())
        return merged;
    matcher.scan(Matcher::kStart, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(),
                 [&merged](qsizetype i, std::uint32_t length) {
                     addRange(merged, Range{qint64(i) + 1 - qint64(length), qint64(i) + 1});
                 });
    return merged;
}

} // namespace SecretScrub
