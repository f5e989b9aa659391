/*
 * Turns a question into a few titled, dated excerpts of stored conversations, in two stages.
 * candidates() reads the index and joins text matches with rows found by title; pickRows() cleans
 * those rows, has TextSearch rank them and cuts an excerpt from each pick until a count or size
 * limit ends the list. Candidates carries the rows between the stages, so the second needs no
 * index. Rows are cleaned before they are ranked or cut, so offsets and sizes refer to the text
 * that will be shown.
 */
#include "oru/History/RecallPlan.h"

#include "oru/History/ChatIndexDatabase.h"
#include "oru/Platform/TextSearch.h"

#include <algorithm>

namespace RecallPlan {

namespace {

constexpr char16_t kZeroWidthNonJoiner = 0x200C;
constexpr char16_t kZeroWidthJoiner = 0x200D;

const QString &ellipsis()
{
    static const QString dots = QStringLiteral("...");
    return dots;
}

// Walks the scalars of a text: hands each (a lone surrogate counts as one)
// with the offset it starts at and the offset after it.
template <typename Take>
void forEachScalar(const QString &text, Take &&take)
{
    // The walk cannot be stopped from inside: a caller that has what it wants must ignore the
    // remaining calls, as firstMatch does.
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype from = at;
        char32_t c = text.at(at).unicode();
        if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            at += 2;
        } else {
            ++at;
        }
        take(c, from, at);
    }
}

bool isNewline(char32_t c)
{
    return c == u'\r' || c == u'\n' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isExcerptSeparator(QChar unit)
{
    return unit == u' ' || unit == u'\n' || unit == u'\t';
}

// Trims spaces, line feeds and tabs only (not every white space).
QString trimmedPlain(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isExcerptSeparator(text.at(from)))
        ++from;
    while (to > from && isExcerptSeparator(text.at(to - 1)))
        --to;
    return text.mid(from, to - from).toString();
}

// Each newline form becomes one line feed; carriage return plus line feed is one.
QString normalizedNewlines(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar unit = text.at(at);
        if (isNewline(unit.unicode())) {
            out.append(u'\n');
            // Skips the line feed of a CR LF pair, which would otherwise add an empty line:
            // "a\r\nb" gives "a\nb".
            if (unit == u'\r' && at + 1 < text.size() && text.at(at + 1) == u'\n')
                ++at;
        } else {
            out.append(unit);
        }
    }
    return out;
}

bool isVariationSelector(QChar unit)
{
    return unit.unicode() >= 0xFE00 && unit.unicode() <= 0xFE0F;
}

// Where the common start of every memory marker begins, reading through
// variation selectors between its characters; -1 when it does not occur.
qsizetype markerStart(const QString &text)
{
    static const QString marker = QStringLiteral("<<<ORU");
    // Each '<' gets its own try, since a failed one may overlap the real start: in "<<<<ORU" the
    // try at 0 fails on the fourth '<', the one at 1 succeeds, and 1 is returned.
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text.at(at) != marker.at(0))
            continue;
        qsizetype read = at + 1;
        qsizetype matched = 1;
        while (matched < marker.size() && read < text.size()) {
            if (text.at(read) == marker.at(matched)) {
                ++matched;
                ++read;
            } else if (isVariationSelector(text.at(read))) {
                ++read;
            } else {
                break;
            }
        }
        if (matched == marker.size())
            return at;
    }
    return -1;
}

// True when cleanText's newline and invisible-character steps leave every
// unit of `text` as it is: no newline but the line feed, no control or
// format character but the tab, the line feed and the joiners, and no
// surrogate (a pair is left to the scalar walk).
bool keptWhole(const QString &text)
{
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        if ((c >= 0x20 && c < 0x7F) || c == u'\t' || c == u'\n')
            continue;
        // What is left below 0xA0 is a control character, the carriage return and 0x85 among them.
        // Surrogates fail even in valid pairs, because one unit does not tell the category of its
        // scalar.
        if (c < 0xA0 || unit.isSurrogate() || c == 0x2028 || c == 0x2029)
            return false;
        const QChar::Category category = unit.category();
        if ((category == QChar::Other_Control || category == QChar::Other_Format) && c != kZeroWidthJoiner
            && c != kZeroWidthNonJoiner)
            return false;
    }
    return true;
}

bool isWordCharacter(char32_t c)
{
    return (QChar::isLetter(c) || QChar::isNumber(c));
}

// The offset of the first maximal run of word characters whose search words
// meet `terms`; 0 when none does.
qsizetype firstMatch(const QString &text, const QSet<QString> &terms)
{
    if (terms.isEmpty())
        return 0;
    qsizetype runStart = -1;
    qsizetype found = -1;
    const auto meets = [&](qsizetype from, qsizetype to) {
        const QStringList words = TextSearch::words(QStringView(text).mid(from, to - from));
        return std::any_of(words.begin(), words.end(), [&](const QString &word) { return terms.contains(word); });
    };
    forEachScalar(text, [&](char32_t c, qsizetype at, qsizetype) {
        if (found >= 0)
            return;
        if (isWordCharacter(c)) {
            if (runStart < 0)
                runStart = at;
        } else if (runStart >= 0) {
            if (meets(runStart, at))
                found = runStart;
            runStart = -1;
        }
    });
    // A run that reaches the end of the text has no character after it to close it; without this
    // test a match on the last word would be missed.
    if (found < 0 && runStart >= 0 && meets(runStart, text.size()))
        found = runStart;
    // No match becomes 0, which makes excerpt() start at the top of the text.
    return std::max<qsizetype>(found, 0);
}

QString pickedTitle(const ChatIndexRow &row)
{
    return displayTitle(row.title);
}

} // namespace

QString cleanText(const QString &text)
{
    // Most messages hold nothing the first two steps change; they skip the
    // copy a scalar at a time.
    if (keptWhole(text)) {
        const qsizetype marker = markerStart(text);
        const QStringView kept = marker >= 0 ? QStringView(text).left(marker) : QStringView(text);
        // `text` itself is returned when neither the marker cut nor trimming would shorten it. The
        // empty check must come before front() and back().
        const bool trimmed = kept.isEmpty() || (!isExcerptSeparator(kept.front()) && !isExcerptSeparator(kept.back()));
        return trimmed && kept.size() == text.size() ? text : trimmedPlain(kept);
    }
    // Newlines come first: the carriage return and 0x85 are control characters, so the filter
    // below would drop them and run two lines together.
    const QString lines = normalizedNewlines(text);
    QString kept;
    kept.reserve(lines.size());
    forEachScalar(lines, [&](char32_t c, qsizetype from, qsizetype to) {
        const QChar::Category category = QChar::category(c);
        const bool joiner = c == kZeroWidthJoiner || c == kZeroWidthNonJoiner;
        const bool invisible = category == QChar::Other_Control || category == QChar::Other_Format;
        if (!invisible || joiner || c == u'\t' || c == u'\n')
            kept.append(QStringView(lines).mid(from, to - from));
    });
    // The marker is looked for after the filter, because a dropped character between its
    // characters would otherwise keep it from matching. Variation selectors are marks, not format
    // characters, and pass the filter, so markerStart reads past them.
    const qsizetype marker = markerStart(kept);
    if (marker >= 0)
        kept.truncate(marker);
    return trimmedPlain(kept);
}

QString excerpt(const QString &text, const QSet<QString> &terms, qsizetype longest)
{
    const qsizetype length = text.size();
    qsizetype room = longest;
    if (room >= length)
        return text;
    const qsizetype match = firstMatch(text, terms);

    // Starts kContextBefore units ahead of the match, but no later than the point from which the
    // rest fits behind a leading "...". With 2000 units, longest 600 and a match at 1000 that is
    // min(1403, 850) = 850. With 700 units and a match at 650 it is min(103, 500) = 103, which
    // leaves 597 units, or 600 with the dots.
    qsizetype start = std::max<qsizetype>(0, std::min(length + 3 - room, match - kContextBefore));
    if (start > 0) {
        qsizetype wordStart = -1;
        // Moves forward to the first word start but never past the match, so the matched word
        // stays in. With no separator on the way the start stays put, except that it steps over a
        // low surrogate so as not to open with half a pair.
        for (qsizetype at = start; at <= match; ++at) {
            if (isExcerptSeparator(text.at(at - 1)) && !isExcerptSeparator(text.at(at))) {
                wordStart = at;
                break;
            }
        }
        if (wordStart >= 0)
            start = wordStart;
        else if (start < length && text.at(start).isLowSurrogate())
            ++start;
    }
    if (start > 0)
        room -= 3;

    qsizetype end = length;
    // room already leaves out the leading dots, and three more units are held back for the
    // trailing ones. From a start of 850 the search begins at 850 + 597 - 3 = 1444 and runs down
    // to the nearest separator, so at most 594 units of text remain.
    if (length - start > room) {
        end = -1;
        for (qsizetype at = start + room - 3; at >= start + 1; --at) {
            if (at < length && isExcerptSeparator(text.at(at))) {
                end = at;
                break;
            }
        }
        // No separator in reach, as in one long unbroken word: cuts at the limit, or one unit
        // earlier when that would split a surrogate pair.
        if (end < 0) {
            end = start + room - 3;
            if (end > 0 && end < length && text.at(end).isLowSurrogate() && text.at(end - 1).isHighSurrogate())
                --end;
        }
    }
    QString out = trimmedPlain(QStringView(text).mid(start, end - start));
    if (start >= 1)
        out.prepend(ellipsis());
    if (end < length)
        out.append(ellipsis());
    return out;
}

QString displayTitle(const QString &title)
{
    QString plain;
    plain.reserve(title.size());
    forEachScalar(title, [&](char32_t c, qsizetype from, qsizetype to) {
        const QChar::Category category = QChar::category(c);
        // A control character becomes a space instead of vanishing, so "a\nb" stays two words;
        // simplified() then folds repeated spaces. With angle brackets dropped, no marker survives
        // in a title: "<<<ORU" becomes "ORU".
        if (category == QChar::Other_Control)
            plain.append(u' ');
        else if (c == u'<' || c == u'>')
            return;
        else if (category == QChar::Other_Format && c != kZeroWidthJoiner && c != kZeroWidthNonJoiner)
            return;
        else
            plain.append(QStringView(title).mid(from, to - from));
    });
    const QString single = plain.simplified();
    const QString cut = TextSearch::prefixUTF16Units(single, kTitleLength).trimmed();
    return cut.isEmpty() ? QStringLiteral("Untitled") : cut;
}

QSet<QString> queryRuns(const QStringList &questionWords)
{
    return TextSearch::wordRuns(questionWords);
}

bool titleMatches(const QString &title, const QSet<QString> &terms, const QSet<QString> &runs)
{
    const QStringList titleWords = TextSearch::words(title);
    if (!terms.isEmpty()
        && std::any_of(titleWords.begin(), titleWords.end(), [&](const QString &word) { return terms.contains(word); }))
        return true;
    return TextSearch::titleFormIn(titleWords, runs);
}

QList<ChatIndexRow> candidates(const QString &question, const std::optional<QUuid> &exclude,
                               const ChatIndexReads &index)
{
    const QSet<QString> terms = TextSearch::terms(question);
    QList<ChatIndexRow> rows = index.search(terms, exclude);
    const QSet<QString> runs = queryRuns(TextSearch::words(question));

    QSet<QUuid> named;
    for (const ChatIndexTitle &entry : index.titles(exclude)) {
        if (titleMatches(entry.title, terms, runs))
            named.insert(entry.conversation);
    }
    if (named.isEmpty())
        return rows;

    // Named conversations can include some that search() already found, so `seen` drops those,
    // along with a second row for the same conversation. The search rows keep their place in
    // front.
    QSet<QUuid> seen;
    for (const ChatIndexRow &row : rows)
        seen.insert(row.conversation);
    for (const ChatIndexRow &row : index.recentRows(named)) {
        if (seen.contains(row.conversation))
            continue;
        seen.insert(row.conversation);
        rows.append(row);
    }
    return rows;
}

QString dayString(const QDateTime &date, const QTimeZone &zone)
{
    // The zone is applied before the time is dropped, as it can change the day: 23:30 UTC on 1
    // March is 2 March one hour further east.
    const QDate day = date.toTimeZone(zone).date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

qsizetype renderedSize(const RecallItem &item)
{
    qsizetype size = 4 + item.title.size() + 2 + item.date.size() + 2; // "### ", " (", ")\n"
    const QStringList lines = normalizedNewlines(item.excerpt).split(u'\n');
    for (qsizetype at = 0; at < lines.size(); ++at) {
        const QString &line = lines.at(at);
        size += line.isEmpty() ? 1 : 2 + line.size();
        if (at > 0)
            ++size; // the line feed joining it to the line before
    }
    return size;
}

QList<Picked> pickRows(const QString &question, const QList<ChatIndexRow> &rows,
                       const std::optional<QUuid> &conversation, const QTimeZone &zone)
{
    QList<ChatIndexRow> kept;
    QList<TextSearch::Document> documents;
    for (const ChatIndexRow &row : rows) {
        if (conversation && row.conversation == *conversation)
            continue;
        QString cleaned = cleanText(row.text);
        if (cleaned.isEmpty())
            continue;
        // `documents` and `kept` grow together, so a position in one is valid in the other. The
        // document must be built before `cleaned` is moved from.
        documents.append(TextSearch::Document{row.title, cleaned, row.date});
        ChatIndexRow copy = row;
        copy.text = std::move(cleaned);
        kept.append(std::move(copy));
    }

    const QSet<QString> expanded = TextSearch::keys(question);
    QSet<QUuid> picked;
    QList<Picked> out;
    qsizetype total = 0;
    for (const auto &[position, hit] : TextSearch::hits(question, documents)) {
        if (out.size() == kPickLimit)
            break;
        const ChatIndexRow &row = kept.at(position);
        // A weak hit does not mark its conversation as picked, so a later strong hit from the same
        // one can still be taken.
        if (!hit.strong || picked.contains(row.conversation))
            continue;
        picked.insert(row.conversation);
        Picked pick;
        pick.item.title = pickedTitle(row);
        pick.item.date = dayString(row.date, zone);
        pick.item.excerpt = excerpt(row.text, expanded, kExcerptLength);
        pick.conversation.conversation = ChatIndexDatabase::idText(row.conversation);
        pick.conversation.title = pick.item.title;
        pick.conversation.date = pick.item.date;
        const qsizetype size = renderedSize(pick.item) + (out.isEmpty() ? 0 : kSeparatorSize);
        // Ends the list instead of trying smaller hits further down. With items of 700 units, each
        // after the first costs 702: five reach 3508, a sixth would make 4210, so five are
        // returned. A total of exactly 4000 still fits.
        if (total + size > kTotalSize)
            break;
        total += size;
        out.append(std::move(pick));
    }
    return out;
}

Candidates::Candidates(QList<ChatIndexRow> rows)
    : m_rows(std::move(rows))
{
}

// The conversation left out here is separate from the `exclude` applied when the index was read,
// so the same rows can be picked from for different conversations.
QList<Picked> Candidates::pick(const QString &question, const std::optional<QUuid> &conversation,
                               const QTimeZone &zone) const
{
    return pickRows(question, m_rows, conversation, zone);
}

std::shared_ptr<const Made> makeFrom(const QString &question, const std::optional<QUuid> &exclude,
                                     const ChatIndexReads &index)
{
    return std::make_shared<const Candidates>(candidates(question, exclude, index));
}

} // namespace RecallPlan
