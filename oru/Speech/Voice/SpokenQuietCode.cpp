#include "oru/Speech/Voice/SpokenQuietCode.h"

#include "oru/Speech/Voice/SpokenUnits.h"

namespace Voice::QuietCode {

namespace {

constexpr bool isBlankUnit(char16_t u)
{
    return u == u' ' || u == u'\t';
}

// A first line that opens a fenced block for the Markdown parser: up to
// three spaces, three or more backticks or tildes, and for backticks a rest
// without another backtick. A line with a CR or the start of a marker is left
// to the full conversion.
bool opensBlock(QStringView line, char16_t *fence, qsizetype *fenceLength)
{
    qsizetype i = 0;
    while (i < line.size() && i < 4 && line[i] == u' ')
        ++i;
    if (i > 3 || i >= line.size())
        return false;
    const char16_t c = line[i].unicode();
    if (c != u'`' && c != u'~')
        return false;
    qsizetype j = i;
    while (j < line.size() && line[j] == c)
        ++j;
    if (j - i < 3)
        return false;
    const QStringView rest = line.mid(j);
    if (c == u'`' && rest.contains(u'`'))
        return false;
    if (line.contains(u'\r') || line.contains(QStringView(u"<<<")))
        return false;
    *fence = c;
    *fenceLength = j - i;
    return true;
}

// Whether the line might close the block. Tabs are taken as single
// columns, which calls a few lines closers that are not: that only ends the
// body early.
bool mayClose(QStringView line, char16_t fence, qsizetype fenceLength)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && isBlankUnit(line[i].unicode()))
        ++i;
    qsizetype j = i;
    while (j < line.size() && line[j] == fence)
        ++j;
    if (j - i < fenceLength)
        return false;
    for (; j < line.size(); ++j) {
        if (!isBlankUnit(line[j].unicode()))
            return false;
    }
    return true;
}

} // namespace

std::optional<Body> Scan::advance(QStringView text)
{
    if (m_refused)
        return std::nullopt;
    if (!m_opened) {
        const qsizetype lf = text.indexOf(u'\n');
        if (lf < 0)
            return std::nullopt;
        m_read = lf + 1;
        if (!opensBlock(text.left(lf), &m_fence, &m_fenceLength)) {
            m_refused = true;
            return std::nullopt;
        }
        m_opened = true;
        m_body = Body{m_read, m_read, false};
    }
    while (!m_stopped) {
        const qsizetype lf = text.indexOf(u'\n', m_read);
        if (lf < 0)
            break;
        const QStringView line = text.mid(m_read, lf - m_read);
        if (mayClose(line, m_fence, m_fenceLength)) {
            m_stopped = true;
            break;
        }
        bool filled = false;
        qint64 marks = 0;
        bool lone = false;
        qsizetype angles = 0;
        bool quiet = true;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char16_t u = line[i].unicode();
            if (u == u'<') {
                if (++angles == 3) {
                    quiet = false;
                    break;
                }
                filled = true;
                continue;
            }
            angles = 0;
            if (u == u'\r') {
                quiet = false;
                break;
            }
            if (isBlankUnit(u))
                continue;
            filled = true;
            if (u < 0x80) {
                const char16_t folded = u | 0x20;
                if ((folded >= u'a' && folded <= u'z') || (u >= u'0' && u <= u'9'))
                    ++marks;
            } else {
                // Counted as the conversions count what they give: a lone
                // surrogate (U+FFFD once repaired) is no letter.
                qsizetype length = 1;
                const char32_t s = scalarAt(line, i, &length);
                if (length == 1 && QChar::isSurrogate(u))
                    lone = true;
                else if (isWordScalar(s))
                    ++marks;
                i += length - 1;
            }
        }
        if (!quiet) {
            m_stopped = true;
            break;
        }
        m_read = lf + 1;
        if (filled)
            m_body.to = m_read;
        // Blank lines past the body's end hold no letter and no surrogate.
        m_body.marks += marks;
        m_body.speakable = m_body.marks > 0;
        m_body.loneSurrogate = m_body.loneSurrogate || lone;
    }
    return m_body;
}

std::optional<Body> find(QStringView text, bool midLine)
{
    if (midLine || text.size() < kWorthStandingIn)
        return std::nullopt;
    Scan scan;
    const std::optional<Body> body = scan.advance(text);
    if (!body || body->length() < kWorthStandingIn)
        return std::nullopt;
    return body;
}

QString standIn(QStringView text, const Body &body)
{
    QString out;
    const QStringView line = body.standInLine();
    out.reserve(text.size() - body.length() + line.size());
    out.append(text.left(body.from));
    out.append(line);
    out.append(text.mid(body.to));
    return out;
}

} // namespace Voice::QuietCode
