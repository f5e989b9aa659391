#include "oru/Speech/Voice/SpokenBracketScan.h"

#include "oru/Chat/AnswerTexts.h"
#include "oru/Speech/Voice/SpokenCite.h"
#include "oru/Speech/Voice/SpokenUnits.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace Voice {

// ---------------------------------------------------------------- code

namespace SpokenParts {

QList<Run> backtickRuns(QStringView units)
{
    QList<Run> runs;
    qsizetype line = 0;
    for (qsizetype i = 0; i < units.size();) {
        const char16_t u = units[i].unicode();
        if (u == u'\n') {
            ++line;
            ++i;
        } else if (u == u'`') {
            qsizetype j = i;
            while (j < units.size() && units[j] == u'`')
                ++j;
            runs.append(Run{i, j - i, line});
            i = j;
        } else {
            ++i;
        }
    }
    return runs;
}

QList<CodeSpan> codeSpans(QStringView units)
{
    const QList<Run> runs = backtickRuns(units);
    // The partner of each run: the next run with the same line and length.
    std::vector<qsizetype> partner(runs.size(), -1);
    QHash<std::pair<qsizetype, qsizetype>, qsizetype> laterOfKey;
    for (qsizetype i = runs.size() - 1; i >= 0; --i) {
        const auto key = std::make_pair(runs[i].line, runs[i].length);
        const auto found = laterOfKey.constFind(key);
        if (found != laterOfKey.cend())
            partner[i] = *found;
        laterOfKey.insert(key, i);
    }
    QList<CodeSpan> spans;
    for (qsizetype i = 0; i < runs.size();) {
        if (partner[i] < 0) {
            ++i;
            continue;
        }
        const Run &close = runs[partner[i]];
        spans.append(CodeSpan{runs[i].start, close.start + close.length});
        i = partner[i] + 1;
    }
    return spans;
}

namespace {

// Code needs a backtick, a tilde fence or an indented line; a text with none
// of them is not handed to the Markdown parser at all.
bool mayHoldCode(QStringView units)
{
    return units.contains(u'`') || units.contains(u'~') || units.contains(u'\t')
           || units.contains(QStringView(u"    "));
}

} // namespace

QList<CodeSpan> chatCode(QStringView units, bool midLine)
{
    if (!mayHoldCode(units))
        return {};
    // A text that continues a line is read after a word, so that its first
    // line cannot open a code block the whole answer never had there.
    const QString lead = midLine ? QStringLiteral("x") : QString();
    QList<CodeSpan> out;
    for (const auto &[start, end] : AnswerTexts::codeRanges(lead + units.toString())) {
        const qsizetype from = std::max<qsizetype>(0, start - lead.size());
        const qsizetype to = end - lead.size();
        if (to > from)
            out.append(CodeSpan{from, to});
    }
    return out;
}

QList<CodeSpan> allCode(QStringView units, bool midLine)
{
    QList<CodeSpan> all = codeSpans(units);
    const QList<CodeSpan> chat = chatCode(units, midLine);
    if (chat.isEmpty())
        return all;
    all.append(chat);
    std::sort(all.begin(), all.end(), [](const CodeSpan &a, const CodeSpan &b) { return a.start < b.start; });
    QList<CodeSpan> merged;
    for (const CodeSpan &span : all) {
        if (span.end <= span.start)
            continue;
        if (!merged.isEmpty() && span.start < merged.last().end)
            merged.last().end = std::max(merged.last().end, span.end);
        else
            merged.append(span);
    }
    return merged;
}

} // namespace SpokenParts

// ---------------------------------------------------------------- addresses

namespace SpokenScan {

namespace {

constexpr QStringView kHttps = u"https://";
constexpr QStringView kHttp = u"http://";

bool isAddressStop(char16_t u)
{
    return u == u'\t' || u == u'\n' || u == u' ' || u == u'<' || u == u'>' || u == u'"' || u == u'\'';
}

bool isAddressTrailingMark(char16_t u)
{
    return u == u'.' || u == u',' || u == u';' || u == u':' || u == u'!' || u == u'?' || u == u'\'' || u == u'"';
}

} // namespace

qsizetype bareAddressEnd(QStringView units, qsizetype p, qsizetype end, bool atEnd)
{
    qsizetype s = -1;
    if (startsWithFolded(units, p, kHttps))
        s = p + kHttps.size();
    else if (startsWithFolded(units, p, kHttp))
        s = p + kHttp.size();
    else
        return p;
    qsizetype i = s;
    qsizetype depth = 0;
    for (; i < end; ++i) {
        const char16_t u = units[i].unicode();
        if (isAddressStop(u))
            break;
        if (u == u'(' || u == u'[') {
            ++depth;
        } else if (u == u')' || u == u']') {
            if (depth == 0)
                break;
            --depth;
        }
    }
    while (i > s && isAddressTrailingMark(units[i - 1].unicode()))
        --i;
    if (i > s)
        return i;
    return (atEnd && s == units.size()) ? s : p;
}

} // namespace SpokenScan

// ---------------------------------------------------------------- link destinations

namespace {

using SpokenParts::CodeSpan;

// For each "(" that opens a link destination right after a closing bracket,
// the position of the ")" that closes it; -1 everywhere else.
class TargetScan
{
public:
    TargetScan(QStringView units, const QList<CodeSpan> &code) : m_units(units), m_code(code) {}

    std::vector<qsizetype> targets()
    {
        std::vector<qsizetype> out(m_units.size(), -1);
        qsizetype spanIndex = 0;
        qsizetype p = 0;
        while (p < m_units.size()) {
            while (spanIndex < m_code.size() && m_code[spanIndex].start < p)
                ++spanIndex;
            if (spanIndex < m_code.size() && m_code[spanIndex].start == p) {
                m_open.clear();
                p = m_code[spanIndex].end;
                continue;
            }
            p = step(p, out);
        }
        return out;
    }

private:
    enum class Part { lead, dest, angle, gap, title, tail };
    enum class Fed { going, abandoned, closed };
    struct Target
    {
        qsizetype start = 0;
        qsizetype depth = 1;
        Part part = Part::lead;
        char16_t closer = 0;
    };

    qsizetype step(qsizetype p, std::vector<qsizetype> &out)
    {
        const char16_t u = m_units[p].unicode();
        if (u == u'\n') {
            m_open.clear();
            return p + 1;
        }
        if (!m_open.empty()) {
            const Part part = m_open.back().part;
            if (u == u'\\' && (part == Part::dest || part == Part::angle || part == Part::title))
                return p + 2;
        }
        if (u == u'(' && p > 0 && isBracketCloser(m_units[p - 1].unicode())
            && (m_open.empty() || m_open.back().part == Part::dest)) {
            m_open.push_back(Target{p, 1, Part::lead, 0});
            return p + 1;
        }
        if (!m_open.empty()) {
            const Part part = m_open.back().part;
            if (part == Part::lead || part == Part::gap || part == Part::tail) {
                const qsizetype cited = Cite::end(m_units, p);
                if (cited >= 0)
                    return cited;
                if (part != Part::lead) {
                    const qsizetype address = SpokenScan::bareAddressEnd(m_units, p, m_units.size(), false);
                    if (address != p)
                        return address;
                }
            }
            switch (feed(m_open.back(), u)) {
            case Fed::going:
                return p + 1;
            case Fed::closed:
                out[m_open.back().start] = p;
                m_open.pop_back();
                return p + 1;
            case Fed::abandoned:
                m_open.pop_back();
                return p; // the same unit again, with the target below
            }
        }
        return p + 1;
    }

    static Fed feed(Target &t, char16_t u)
    {
        switch (t.part) {
        case Part::lead:
            if (isBlank(u))
                return Fed::going;
            if (u == u')')
                return Fed::closed;
            if (u == u'<') {
                t.part = Part::angle;
                return Fed::going;
            }
            t.part = Part::dest;
            return feed(t, u);
        case Part::dest:
            if (isBlank(u)) {
                t.part = Part::gap;
            } else if (u == u'(') {
                ++t.depth;
            } else if (u == u')') {
                if (t.depth == 1)
                    return Fed::closed;
                --t.depth;
            }
            return Fed::going;
        case Part::angle:
            if (u == u'<')
                return Fed::abandoned;
            if (u == u'>')
                t.part = Part::gap;
            return Fed::going;
        case Part::gap:
            if (isBlank(u))
                return Fed::going;
            if (u == u')')
                return Fed::closed;
            if (u == u'"' || u == u'\'' || u == u'(') {
                t.part = Part::title;
                t.closer = u == u'(' ? u')' : u;
                return Fed::going;
            }
            return Fed::abandoned;
        case Part::title:
            if (u == t.closer)
                t.part = Part::tail;
            return Fed::going;
        case Part::tail:
            if (isBlank(u))
                return Fed::going;
            return u == u')' ? Fed::closed : Fed::abandoned;
        }
        return Fed::abandoned;
    }

    QStringView m_units;
    const QList<CodeSpan> &m_code;
    std::vector<Target> m_open;
};

// ---------------------------------------------------------------- the scan

constexpr bool isSentenceMark(char16_t u)
{
    return u == u'.' || u == u'!' || u == u'?' || u == 0x2026;
}

class BracketScan
{
public:
    BracketScan(QStringView units, bool final, bool midLine) : m_text(units), m_final(final), m_midLine(midLine) {}

    SpokenScan::RunResult run()
    {
        prepare();
        qsizetype p = 0;
        qsizetype spanIndex = 0;
        const qsizetype n = m_text.size();
        while (p < n) {
            while (spanIndex < m_code.size() && m_code[spanIndex].start < p)
                ++spanIndex;
            if (spanIndex < m_code.size() && m_code[spanIndex].start == p) {
                p = copyCode(m_code[spanIndex]);
                continue;
            }
            const qsizetype e = spanIndex < m_code.size() ? m_code[spanIndex].start : n;
            if (const std::optional<qsizetype> resume = skipAddress(p, e))
                p = *resume;
            else
                p = step(p);
        }
        return finish();
    }

private:
    struct Frame
    {
        bool paren = false;
        qsizetype at = 0;  // index of the opening fragment
        qsizetype raw = 0; // position of the opener
        char16_t closer = 0;
        Cite cite;
        bool gapBefore = false;
        qsizetype breaksAt = 0;
        qsizetype owner = -1;
        qsizetype blockUntil = -1;
        bool empty = true;
        bool blank = true;
        bool emptied = false;

        bool isOwnerKind() const
        {
            return !paren && (cite.state == Cite::State::footnote || cite.state == Cite::State::label);
        }
    };
    // One appended fragment: a range of m_out, whether it is inline code, and
    // the last visible scalar before it was appended.
    struct Fragment
    {
        qsizetype start = 0;
        qsizetype length = 0;
        bool code = false;
        std::optional<char32_t> before;
    };

    // -- set-up

    void prepare()
    {
        m_code = SpokenParts::allCode(m_text, m_midLine);
        m_parens = TargetScan(m_text, m_code).targets();
        m_lastNewline = m_text.lastIndexOf(u'\n');
        m_out.reserve(m_text.size());
        m_fragments.reserve(m_text.size());
    }

    // The last position at or after `from`, before the next line break, that
    // holds `closer`; -1 when none. Tables are built on first use.
    qsizetype lastCloser(char16_t closer, qsizetype from)
    {
        int which = closer == u']' ? 0 : closer == 0xFF3D ? 1 : closer == 0x3011 ? 2 : -1;
        if (which < 0 || from < 0 || from > m_text.size())
            return -1;
        std::vector<qsizetype> &table = m_lastCloser[which];
        if (table.empty()) {
            table.assign(m_text.size() + 1, -1);
            qsizetype last = -1;
            for (qsizetype p = m_text.size() - 1; p >= 0; --p) {
                const char16_t u = m_text[p].unicode();
                if (u == u'\n')
                    last = -1;
                else if (u == closer && last < 0)
                    last = p;
                table[p] = u == u'\n' ? -1 : last;
            }
        }
        return table[from];
    }

    // -- output

    QStringView fragmentText(qsizetype i) const { return QStringView(m_out).mid(m_fragments[i].start, m_fragments[i].length); }
    bool fragmentIs(qsizetype i, QStringView text) const { return fragmentText(i) == text; }

    void append(QStringView units, bool code)
    {
        m_fragments.push_back(Fragment{m_out.size(), units.size(), code, m_lastVisible});
        m_out.append(units);
        if (!units.isEmpty())
            m_lastVisible = scalarBefore(units, units.size());
    }

    void rollBack(qsizetype n)
    {
        if (qsizetype(m_fragments.size()) <= n)
            return;
        m_lastVisible = m_fragments[n].before;
        m_out.truncate(m_fragments[n].start);
        m_fragments.resize(n);
    }

    static bool needsSpace(std::optional<char32_t> previous, char32_t next)
    {
        if (!previous)
            return false;
        if (isWordScalar(*previous) && isWordScalar(next) && !isSuperscriptDigit(next))
            return true;
        return *previous == u'`' && next == u'`';
    }

    void emitText(QStringView units)
    {
        if (m_pending && needsSpace(m_lastVisible, scalarAt(units, 0))) {
            m_pending = false;
            emitText(u" ");
        }
        m_pending = false;
        append(units, false);
        if (m_frames.empty())
            return;
        Frame &top = m_frames.back();
        top.empty = false;
        if (!(units.size() == 1 && isBlank(units[0].unicode())))
            top.blank = false;
        if (!top.paren) {
            const bool wasDead = top.cite.state == Cite::State::dead;
            top.cite.advance(units[0].unicode());
            if (!wasDead && top.cite.state == Cite::State::dead)
                --m_viable;
        }
    }

    void refreshPending()
    {
        m_pending = m_lastVisible && (isWordScalar(*m_lastVisible) || *m_lastVisible == u'`');
        if (!m_frames.empty())
            m_frames.back().emptied = true;
    }

    void killCandidate()
    {
        if (m_frames.empty())
            return;
        Frame &top = m_frames.back();
        top.empty = false;
        if (top.paren)
            return;
        const Cite::State s = top.cite.state;
        if (s != Cite::State::footnote && s != Cite::State::label && s != Cite::State::dead) {
            --m_viable;
            top.cite.state = Cite::State::dead;
        }
    }

    // -- the walk

    qsizetype copyCode(const SpokenParts::CodeSpan &span)
    {
        if (m_pending && needsSpace(m_lastVisible, u'`'))
            emitText(u" ");
        m_pending = false;
        append(m_text.mid(span.start, span.end - span.start), true);
        killCandidate();
        return span.end;
    }

    qsizetype step(qsizetype p)
    {
        const char16_t u = m_text[p].unicode();
        if (u == u'\n') {
            lineBreak(p);
            return p + 1;
        }
        if (!m_frames.empty()) {
            const Frame &top = m_frames.back();
            if (u == top.closer)
                return closeFrame(p);
            if (closesOwner(top, p, u))
                return closeThroughOwner(p, top.owner);
        }
        if (u == u'[' || u == 0xFF3B || u == 0x3010 || u == u'(') {
            openFrame(p, u == u'(');
            return p + 1;
        }
        qsizetype length = 1;
        scalarAt(m_text, p, &length);
        emitText(m_text.mid(p, length));
        if (isSentenceMark(u))
            sentenceMark(p);
        return p + length;
    }

    void openFrame(qsizetype p, bool paren)
    {
        const char16_t opener = m_text[p].unicode();
        Frame f;
        f.paren = paren;
        f.closer = paren ? u')' : bracketCloser(opener);
        if (!m_frames.empty()) {
            const Frame &top = m_frames.back();
            f.owner = top.isOwnerKind() ? qsizetype(m_frames.size()) - 1 : top.owner;
            if (top.owner >= 0) {
                f.blockUntil = top.blockUntil;
                if (!top.paren)
                    f.blockUntil = std::max(f.blockUntil, lastCloser(top.closer, top.raw + 1));
            }
        }
        f.at = m_fragments.size();
        f.raw = p;
        f.cite = Cite::forOpener(opener);
        f.gapBefore = m_pending;
        f.breaksAt = m_breaks.size();
        m_frames.push_back(f);
        if (!paren)
            ++m_viable;
        m_pending = false;
        append(m_text.mid(p, 1), false);
    }

    qsizetype closeFrame(qsizetype p)
    {
        const Frame f = m_frames.back();
        m_frames.pop_back();
        if (f.paren) {
            if (f.blank) {
                rollBack(f.at);
                refreshPending();
            } else {
                append(u")", false);
                killCandidate();
            }
            return p + 1;
        }
        if (f.cite.state != Cite::State::dead)
            --m_viable;
        const qsizetype d = destinationEnd(p + 1);
        const qsizetype resume = d < 0 ? p + 1 : d;
        if (f.cite.accepting() || (f.empty && f.emptied))
            return dropFrame(f, resume);
        if (d >= 0)
            return keepLinkText(f, d);
        if (p + 1 == m_text.size())
            m_unsettled = std::min(m_unsettled, f.breaksAt);
        append(m_text.mid(p, 1), false);
        killCandidate();
        return p + 1;
    }

    qsizetype destinationEnd(qsizetype q) const
    {
        if (q >= m_text.size() || m_text[q] != u'(')
            return -1;
        const qsizetype t = m_parens[q];
        if (t >= 0)
            return t + 1;
        if (m_lastNewline >= q || m_final)
            return -1;
        return m_text.size();
    }

    void cutBreaks(qsizetype count)
    {
        if (qsizetype(m_breaks.size()) > count)
            m_breaks.resize(count);
    }

    bool lastFragmentIs(QStringView text) const
    {
        return !m_fragments.empty() && fragmentIs(m_fragments.size() - 1, text);
    }

    qsizetype dropFrame(const Frame &f, qsizetype resume)
    {
        if (f.cite.accepting())
            ++m_cited;
        cutBreaks(f.breaksAt);
        rollBack(f.at);
        if (f.raw > 0 && m_text[f.raw - 1] == u'!' && lastFragmentIs(u"!"))
            rollBack(m_fragments.size() - 1);
        if (m_citedUntil >= 0 && m_citedUntil <= f.raw && onlyCommaBetween(m_citedUntil, f.raw))
            dropTrailingGap();
        m_citedUntil = resume;
        refreshPending();
        return resume;
    }

    bool onlyCommaBetween(qsizetype from, qsizetype to) const
    {
        int commas = 0;
        for (qsizetype i = from; i < to; ++i) {
            const char16_t u = m_text[i].unicode();
            if (isBlank(u))
                continue;
            if (u != u',' || ++commas > 1)
                return false;
        }
        return commas == 1;
    }

    // The comma (and the blanks around it) left between two removed markers.
    void dropTrailingGap()
    {
        qsizetype n = m_fragments.size();
        while (n > 0 && (m_fragments[n - 1].length == 0 || (m_fragments[n - 1].length == 1 && isBlank(fragmentText(n - 1)[0].unicode()))))
            --n;
        if (n > 0 && fragmentIs(n - 1, u","))
            --n;
        rollBack(n);
    }

    qsizetype keepLinkText(const Frame &f, qsizetype resume)
    {
        cutBreaks(f.breaksAt);
        const bool image = f.raw > 0 && m_text[f.raw - 1] == u'!' && f.at > 0 && fragmentIs(f.at - 1, u"!");
        if (f.empty) {
            rollBack(image ? f.at - 1 : f.at);
            refreshPending();
            return resume;
        }
        Fragment &opening = m_fragments[f.at];
        bool spaced = false;
        if (f.gapBefore && f.at + 1 < qsizetype(m_fragments.size())) {
            const QStringView next = fragmentText(f.at + 1);
            if (!next.isEmpty()) {
                const char32_t first = scalarAt(next, 0);
                spaced = isWordScalar(first) && !isSuperscriptDigit(first);
            }
        }
        if (spaced)
            m_out[opening.start] = u' ';
        else
            opening.length = 0;
        if (image)
            m_fragments[f.at - 1].length = 0;
        killCandidate();
        refreshPending();
        return resume;
    }

    bool closesOwner(const Frame &top, qsizetype p, char16_t u)
    {
        if (top.owner < 0 || m_frames[top.owner].closer != u)
            return false;
        if (p < top.blockUntil)
            return false;
        return top.paren || p >= lastCloser(top.closer, p + 1);
    }

    qsizetype closeThroughOwner(qsizetype p, qsizetype owner)
    {
        bool bracketAbove = false;
        for (qsizetype i = owner + 1; i < qsizetype(m_frames.size()); ++i)
            bracketAbove = bracketAbove || !m_frames[i].paren;
        if (m_lastNewline < p && bracketAbove)
            m_unsettled = std::min(m_unsettled, m_frames[owner].breaksAt);
        for (qsizetype i = owner + 1; i < qsizetype(m_frames.size()); ++i) {
            if (!m_frames[i].paren && m_frames[i].cite.state != Cite::State::dead)
                --m_viable;
        }
        m_frames.resize(owner + 1);
        return closeFrame(p);
    }

    void lineBreak(qsizetype p)
    {
        qsizetype end = p;
        while (end > 0 && isBlank(m_text[end - 1].unicode()))
            --end;
        const bool afterPrefix = startsWithFolded(m_text, end - kHttpsLength, u"https://")
                                 || startsWithFolded(m_text, end - kHttpLength, u"http://");
        if (!afterPrefix)
            m_breaks.push_back(p + 1);
        m_frames.clear();
        m_viable = 0;
        m_pending = false;
        append(u"\n", false);
    }

    void sentenceMark(qsizetype p)
    {
        if (m_viable != 0 || p + 1 >= m_text.size())
            return;
        const char16_t next = m_text[p + 1].unicode();
        if (next == u'\t' || next == u'\n' || next == u' ')
            m_breaks.push_back(p + 1);
    }

    std::optional<qsizetype> skipAddress(qsizetype p, qsizetype e)
    {
        const char16_t u = m_text[p].unicode();
        if (u != u'h' && u != u'H')
            return std::nullopt;
        const qsizetype q = SpokenScan::bareAddressEnd(m_text, p, e, m_final);
        if (q == p)
            return std::nullopt;
        if (p > 0 && m_text[p - 1] == u'<' && lastFragmentIs(u"<")) {
            rollBack(m_fragments.size() - 1);
            refreshPending();
            return (q < m_text.size() && m_text[q] == u'>') ? q + 1 : q;
        }
        refreshPending();
        return q;
    }

    // -- the end

    // The frame from which the output may still change, or -1.
    qsizetype firstUnsettledFrame() const
    {
        const qsizetype count = m_frames.size();
        auto liveBracket = [&](qsizetype i) { return !m_frames[i].paren && m_frames[i].cite.state != Cite::State::dead; };
        for (qsizetype i = 0; i < count; ++i) {
            if (m_frames[i].isOwnerKind()) {
                qsizetype lowest = i;
                while (lowest > 0 && liveBracket(lowest - 1))
                    --lowest;
                return lowest;
            }
        }
        if (count == 0 || !liveBracket(count - 1))
            return -1;
        qsizetype lowest = count - 1;
        while (lowest > 0 && liveBracket(lowest - 1))
            --lowest;
        return lowest;
    }

    SpokenScan::RunResult finish()
    {
        const qsizetype unsettledFrame = firstUnsettledFrame();
        const qsizetype settled = unsettledFrame >= 0 ? m_frames[unsettledFrame].raw : m_text.size();
        if (m_final) {
            qsizetype lowestBlank = -1;
            for (qsizetype i = m_frames.size() - 1; i >= 0 && m_frames[i].paren && m_frames[i].blank; --i)
                lowestBlank = i;
            if (lowestBlank >= 0)
                rollBack(m_frames[lowestBlank].at);
            if (unsettledFrame >= 0)
                rollBack(m_frames[unsettledFrame].at);
        }
        qsizetype keep = m_breaks.size();
        for (const Frame &f : m_frames) {
            if (!f.paren) {
                keep = std::min(keep, f.breaksAt);
                break;
            }
        }
        keep = std::min(keep, m_unsettled);
        cutBreaks(keep);

        SpokenScan::RunResult result;
        result.settled = settled;
        result.cited = m_cited;
        for (const qsizetype b : m_breaks) {
            if (b <= settled)
                result.breaks.append(b);
        }
        result.text.reserve(m_out.size());
        for (qsizetype i = 0; i < qsizetype(m_fragments.size()); ++i) {
            const Fragment &f = m_fragments[i];
            const QStringView text = fragmentText(i);
            result.text.append(text);
            if (result.pieces.isEmpty() || result.pieces.last().kept != f.code)
                result.pieces.append(SpokenPiece{QString(), f.code});
            result.pieces.last().text.append(text);
        }
        return result;
    }

    static constexpr qsizetype kHttpsLength = 8;
    static constexpr qsizetype kHttpLength = 7;

    QStringView m_text;
    bool m_final = false;
    bool m_midLine = false;
    QList<CodeSpan> m_code;
    std::vector<qsizetype> m_parens;
    qsizetype m_lastNewline = -1;
    std::vector<qsizetype> m_lastCloser[3];

    QString m_out;
    std::vector<Fragment> m_fragments;
    std::optional<char32_t> m_lastVisible;
    bool m_pending = false;
    std::vector<Frame> m_frames;
    std::vector<qsizetype> m_breaks;
    qsizetype m_cited = 0;
    qsizetype m_viable = 0;
    qsizetype m_citedUntil = -1;
    qsizetype m_unsettled = std::numeric_limits<qsizetype>::max();
};

} // namespace

SpokenScan::RunResult SpokenScan::run(QStringView units, bool final, bool midLine)
{
    return BracketScan(units, final, midLine).run();
}

} // namespace Voice
