#include "oru/Privacy/SecretScrubber.h"

#include "oru/Platform/Log.h"
#include "oru/Privacy/SecretScrubMatcher.h"

#include <algorithm>

namespace {

const QLoggingCategory &scrubLog()
{
    return ORU_LOG_APP("SecretScrub");
}

// Unicode scalars in valid UTF-8: every byte that does not continue a
// sequence starts one.
qsizetype scalarCount(const QByteArray &utf8)
{
    return std::count_if(utf8.cbegin(), utf8.cend(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

QList<QByteArray> needlesFrom(const QStringList &values)
{
    QList<QByteArray> needles;
    needles.reserve(values.size());
    for (const QString &value : values) {
        QByteArray utf8 = value.toUtf8();
        if (scalarCount(utf8) >= SecretScrubber::kMinimumScalars)
            needles.append(std::move(utf8));
    }
    // Longest first, then byte order; a stream holds back as much as the
    // first needle is long.
    std::sort(needles.begin(), needles.end(), [](const QByteArray &a, const QByteArray &b) {
        if (a.size() != b.size())
            return a.size() > b.size();
        return a < b;
    });
    needles.erase(std::unique(needles.begin(), needles.end()), needles.end());
    return needles;
}

} // namespace

const QByteArray &SecretScrubber::mask()
{
    static const QByteArray bytes(SecretScrub::kMask, SecretScrub::kMaskSize);
    return bytes;
}

SecretScrubber::SecretScrubber()
    : m_matcher(empty().m_matcher)
{
}

SecretScrubber::SecretScrubber(const QStringList &values)
    : m_needles(needlesFrom(values))
    , m_matcher(std::make_shared<const SecretScrub::Matcher>(m_needles))
{
}

const SecretScrubber &SecretScrubber::empty()
{
    static const SecretScrubber none{QStringList{}};
    return none;
}

QByteArray SecretScrubber::scrub(const QByteArray &bytes, qsizetype start, qsizetype end) const
{
    if (start < 0 || end > bytes.size() || start > end) {
        // A caller's slip; scrubbing what does exist beats returning the raw
        // bytes or crashing.
        qCWarning(scrubLog) << "scrub window" << start << end << "outside" << bytes.size() << "bytes; clamping it";
        start = std::clamp<qsizetype>(start, 0, bytes.size());
        end = std::clamp<qsizetype>(end, start, bytes.size());
    }
    QByteArray out;
    out.reserve(end - start);
    const std::vector<SecretScrub::Range> ranges = SecretScrub::findRanges(*m_matcher, bytes);
    // Skip straight to the first stretch that reaches into the window.
    const auto first = std::partition_point(ranges.begin(), ranges.end(),
                                            [start](const SecretScrub::Range &r) { return r.end <= start; });
    SecretScrub::appendScrubbed(out, bytes.constData(), 0, first, ranges.end(), start, end);
    return out;
}

QString SecretScrubber::scrubText(const QString &text) const
{
    if (isEmpty())
        return text;
    const QByteArray utf8 = text.toUtf8();
    return QString::fromUtf8(scrub(utf8));
}
