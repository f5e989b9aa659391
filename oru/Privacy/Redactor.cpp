#include "Redactor.h"

#include "RedactorAddress.h"
#include "RedactorNames.h"
#include "RedactorPatterns.h"
#include "RedactorPhone.h"

#include <iterator>
#include <functional>

namespace Redactor {

namespace {

using Detector = std::function<std::vector<Span>(const QString &)>;

// The detectors in the order they win overlaps: the most specific and most
// sensitive values first, names last.
std::vector<Detector> detectorsFor(const Options &options)
{
    const QString region = options.phoneRegion.isEmpty() ? systemPhoneRegion() : options.phoneRegion;
    return {
        ssnSpans,
        ibanSpans,
        cardSpans,
        emailSpans,
        accountSpans,
        idSpans,
        [region](const QString &text) {
            auto spans = libraryPhoneSpans(text, region);
            auto dotted = dottedPhoneSpans(text);
            spans.insert(spans.end(), std::make_move_iterator(dotted.begin()), std::make_move_iterator(dotted.end()));
            return spans;
        },
        ipSpans,
        addressSpans,
        [&options](const QString &text) { return nameSpans(text, options.knownNames); },
    };
}

// The spans accepted so far, by location. They never overlap, so the one
// starting last before a new span's end is the only one it could overlap.
class AcceptedSpans {
public:
    // Keeps `span` unless it shares a unit with a span already kept.
    void offer(Span &&span)
    {
        auto after = m_spans.lower_bound(span.end());
        if (after != m_spans.begin() && std::prev(after)->second.end() > span.location)
            return;
        m_spans.emplace(span.location, std::move(span));
    }

    std::vector<Span> inOrder() &&
    {
        std::vector<Span> spans;
        spans.reserve(m_spans.size());
        for (auto &[location, span] : m_spans)
            spans.push_back(std::move(span));
        return spans;
    }

private:
    std::map<qsizetype, Span> m_spans;
};

} // namespace

std::vector<Span> findSpans(const QString &text, const Options &options)
{
    if (text.isEmpty())
        return {};
    AcceptedSpans accepted;
    for (const Detector &detector : detectorsFor(options)) {
        for (Span &span : detector(text))
            accepted.offer(std::move(span));
    }
    return std::move(accepted).inOrder();
}

Result redact(const QString &text, Ledger &ledger, const Options &options)
{
    const std::vector<Span> spans = findSpans(text, options);
    if (spans.empty())
        return {text, {}};
    Result result;
    result.text.reserve(text.size());
    qsizetype cursor = 0;
    for (const Span &span : spans) {
        result.text += QStringView(text).sliced(cursor, span.location - cursor);
        result.text += placeholder(span.category, ledger.numberFor(span.category, span.value));
        cursor = span.end();
        ++result.counts[span.category];
    }
    result.text += QStringView(text).sliced(cursor);
    return result;
}

} // namespace Redactor
