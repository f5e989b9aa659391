#include "OruMac/Privacy/SecretScrubMatcher.h"

#include <algorithm>
#include <utility>

namespace SecretScrub {

namespace {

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

Matcher::Matcher(const QList<QByteArray> &needles)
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
}

std::vector<Range> findRanges(const Matcher &matcher, const QByteArray &bytes)
{
    std::vector<Range> merged;
    if (matcher.isEmpty())
        return merged;
    Matcher::State state = Matcher::kStart;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qint64 size = bytes.size();
    for (qint64 i = 0; i < size; ++i) {
        state = matcher.next(state, data[i]);
        if (const auto length = matcher.longestMatch(state))
            addRange(merged, Range{i + 1 - qint64(length), i + 1});
    }
    return merged;
}

} // namespace SecretScrub
