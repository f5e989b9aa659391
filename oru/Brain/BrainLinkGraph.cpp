/*
 * Finds the links, tags and folder of a note and keeps them as rows of the `edges` table. Work
 * goes in two passes: writeEdges() replaces one document's rows from its text, leading to no
 * document yet, and resolveLinks() later compares the stored link targets with the current
 * documents and fills in or clears to_doc. Both sides meet through keyForm() and target prefixes
 * such as wiki: and path:. DocumentKeys does the matching for the whole pass and for the
 * single-target functions alike. Run resolveLinks() after rows or documents change, since a new
 * note can alter where old links lead.
 */
#include "oru/Brain/BrainLinkGraph.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"

#include <QHash>
#include <QStringDecoder>

#include <sqlite3.h>

#include <algorithm>

using BrainRecords::EdgeDraft;
using BrainRecords::GraphDocument;

namespace {

constexpr const char *kDeleteEdgesSql = "DELETE FROM edges WHERE from_doc = ?";
// New rows start with to_doc empty. A row that breaks a uniqueness rule of the table is skipped
// without an error, so the row already there stays.
constexpr const char *kInsertEdgeSql = "INSERT OR IGNORE INTO edges(from_doc, to_doc, kind, target, label, weight)\n"
                                       "VALUES (?, NULL, ?, ?, ?, ?)";
// resolveLinks() reads these columns by number, so their order matters. Tag and folder edges are
// not selected, as they lead to no document.
constexpr const char *kLinksSql = "SELECT id, from_doc, kind, target, to_doc\n"
                                  "FROM edges WHERE kind IN ('wikilink', 'mdlink')";
// Every changed link in one statement, from a JSON list of [edge, document]
// pairs. A statement inside a longer transaction keeps a copy of each page it
// first changes so that it can be undone alone; one statement per link copied
// the same few pages again for every link (tens of thousands of page copies
// on a first index), one statement copies each page once.
constexpr const char *kResolveSql = "UPDATE edges SET to_doc = pair.value ->> 1\n"
                                    "FROM json_each(?) AS pair\n"
                                    "WHERE edges.id = pair.value ->> 0";

template<class Drop>
QString trimmedWhere(const QString &text, Drop drop)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text[start]))
        ++start;
    while (end > start && drop(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// White space and line breaks, and any of the extra characters.
QString trimmedOf(const QString &text, QStringView extra = {})
{
    return trimmedWhere(text, [extra](QChar c) { return c.isSpace() || extra.contains(c); });
}

// Blanks within a line: spaces and tabs, not line breaks.
QString trimmedOfBlanks(const QString &text)
{
    return trimmedWhere(text, [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; });
}

QString trimmedOfCharacters(const QString &text, QStringView characters)
{
    return trimmedWhere(text, [characters](QChar c) { return characters.contains(c); });
}

// Tags are written with marks around them in some notes ("#tag", "[tag]",
// "'tag'"); the key is the word itself.
constexpr QStringView kTagMarks = u"#[]\"'";

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Percent-decoding that refuses a stray "%" and bytes that are no UTF-8.
std::optional<QString> percentDecoded(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    // Collected as bytes and decoded in one go, because one character may span several escapes:
    // %C3%A9 gives the two bytes of a single é.
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // An escape needs two more bytes: in a%2 the mark is at 1 and the size is 3, so 3 >= 3
        // refuses the text.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexValue(char16_t(uchar(utf8[i + 1])));
        const int low = hexValue(char16_t(uchar(utf8[i + 2])));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

QString cutAt(const QString &text, char16_t mark)
{
    const qsizetype at = text.indexOf(QChar(mark));
    return at < 0 ? text : text.left(at);
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString lastComponentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The text after the last "." of the last component; nothing without one.
std::optional<QString> extensionOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name does not count: in v1.2/plan the dot at 2 lies before the slash at 4.
    if (dot < 0 || dot < slash)
        return std::nullopt;
    return path.mid(dot + 1);
}

QString withoutExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return path;
    return path.left(dot);
}

// Code-point order: UTF-16 order differs from it for characters above the
// surrogate range.
bool precedes(const QString &a, const QString &b)
{
    // For example U+1F600 is stored as D83D DE00, which in UTF-16 order sorts before U+FF21
    // although its code point is higher.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

QStringList folderComponents(const QString &keyedPath)
{
    return folderOf(keyedPath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

int distanceOf(const QStringList &a, const QStringList &b)
{
    qsizetype shared = 0;
    while (shared < a.size() && shared < b.size() && a[shared] == b[shared])
        ++shared;
    // Steps up to the shared folder and down again: for a/b and a/c/d one part is shared, so 2 + 3
    // - 2 = 3.
    return int(a.size() + b.size() - 2 * shared);
}

void addUnique(QList<EdgeDraft> &drafts, QSet<EdgeDraft> &seen, EdgeDraft draft)
{
    if (!seen.contains(draft)) {
        seen.insert(draft);
        drafts.append(std::move(draft));
    }
}

void throwIfClosed(BrainDatabase &database)
{
    if (!database.database())
        throw BrainError::sqlite(QString::fromUtf8(BrainError::kClosed));
}

// The documents of one resolution, with the keys the resolvers compare,
// computed once rather than once per link.
class DocumentKeys
{
public:
    // Keeps a reference to the list, which must outlive this object and stay unchanged, since the
    // tables hold positions in it.
    explicit DocumentKeys(const QList<GraphDocument> &documents)
        : m_documents(documents)
    {
        m_keys.reserve(documents.size());
        for (qsizetype i = 0; i < documents.size(); ++i) {
            const QString key = BrainLinkGraph::keyForm(documents[i].path);
            m_keys.append(key);
            m_folders.append(folderComponents(key));
            const QString stem = withoutExtension(key);
            // Every "/"-bounded tail of the stem, so that a name finds the
            // documents whose stem equals it or ends with "/" + it.
            m_byStemTail[stem].append(i);
            // For the path a/b/c.md the document is listed under a/b/c, then b/c, then c.
            for (qsizetype slash = stem.indexOf(QLatin1Char('/')); slash >= 0;
                 slash = stem.indexOf(QLatin1Char('/'), slash + 1))
                m_byStemTail[stem.mid(slash + 1)].append(i);
            m_byBase[withoutExtension(lastComponentOf(key))].append(i);
            // Paths that differ just in letter case share a key; the first in the list holds it.
            if (!m_byPath.contains(key))
                m_byPath.insert(key, i);
            if (!m_byPathStem.contains(stem))
                m_byPathStem.insert(stem, i);
        }
    }

    std::optional<GraphDocument> wiki(const QString &target, const GraphDocument &from) const
    {
        return wiki(target, folderComponents(BrainLinkGraph::keyForm(from.path)));
    }

    // The same for a linking document among these, by its place.
    std::optional<GraphDocument> wiki(const QString &target, qsizetype from) const
    {
        return wiki(target, m_folders[from]);
    }

private:
    std::optional<GraphDocument> wiki(const QString &target, const QStringList &fromFolders) const
    {
        const QString name = target.mid(5);
        const QString stem = withoutExtension(name);
        const QString base = lastComponentOf(stem);
        QList<qsizetype> candidates = m_byStemTail.value(stem);
        // When no stem ends in the full name, folders in the link are ignored: x/plan then finds
        // the documents called plan wherever they are.
        if (candidates.isEmpty())
            candidates = m_byBase.value(base);
        if (candidates.isEmpty())
            return std::nullopt;
        // Each document enters a list at most once, in document order.
        qsizetype best = candidates.front();
        int bestDistance = distanceOf(m_folders[best], fromFolders);
        for (qsizetype k = 1; k < candidates.size(); ++k) {
            const qsizetype candidate = candidates[k];
            const int distance = distanceOf(m_folders[candidate], fromFolders);
            if (distance < bestDistance || (distance == bestDistance && precedes(m_keys[candidate], m_keys[best]))) {
                best = candidate;
                bestDistance = distance;
            }
        }
        return m_documents[best];
    }

public:
    std::optional<GraphDocument> path(const QString &target) const
    {
        const QString path = target.mid(5);
        if (const auto found = m_byPath.constFind(path); found != m_byPath.cend())
            return m_documents[*found];
        const std::optional<QString> extension = extensionOf(path);
        // Just a target without an extension may match by stem: notes/plan finds notes/plan.md,
        // but notes/plan.txt does not.
        if (!extension || extension->isEmpty()) {
            if (const auto found = m_byPathStem.constFind(path); found != m_byPathStem.cend())
                return m_documents[*found];
        }
        return std::nullopt;
    }

private:
    const QList<GraphDocument> &m_documents;
    QStringList m_keys;
    QList<QStringList> m_folders;
    QHash<QString, QList<qsizetype>> m_byStemTail;
    QHash<QString, QList<qsizetype>> m_byBase;
    QHash<QString, qsizetype> m_byPath;
    QHash<QString, qsizetype> m_byPathStem;
};

} // namespace

namespace BrainLinkGraph {

const QRegularExpression &wikiLinkPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(\[\[([^\[\]]+)\]\])"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &markdownLinkPattern()
{
    // Group 1 is a destination in angle brackets, which may hold spaces; group 2 is a bare one,
    // which ends at white space or a closing round bracket, so a title after it is left off. One
    // of the two is set in a match.
    static const QRegularExpression pattern(QStringLiteral(R"(\[[^\]]*\]\(\s*(?:<([^>]+)>|([^\s\)]+)))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &tagPattern()
{
    // A tag needs a letter first and no ASCII letter, digit or underscore before the mark, so #1
    // and page#top give none, while #work/2024 is taken whole.
    static const QRegularExpression pattern(QStringLiteral(R"((?<![A-Za-z0-9_])#([A-Za-z][A-Za-z0-9_/-]*))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

QString keyForm(const QString &text)
{
    // Composing first makes an accented letter equal whether typed as one character or as letter
    // plus mark. Targets are stored in this form while document keys are computed afresh, so a
    // change here leaves stored rows that may not match until writeEdges() rewrites them.
    return text.normalized(QString::NormalizationForm_C).toLower();
}

// Collects wiki links, Markdown links, inline tags, front matter tags and last the folder, in that
// order. An empty text still yields the folder edge, so the result is never empty.
QList<EdgeDraft> orderedEdgeDrafts(const QString &relativePath, const QString &text)
{
    QList<EdgeDraft> drafts;
    QSet<EdgeDraft> seen;

    for (auto it = wikiLinkPattern().globalMatch(text); it.hasNext();) {
        // The alias after "|" and a heading or block after "#" are not part
        // of the name.
        const QString name = trimmedOf(cutAt(cutAt(it.next().captured(1), u'|'), u'#'));
        if (name.isEmpty())
            continue;
        // A link to Plan\Week 1#Mon|this week is cut to Plan\Week 1, which stays as the label,
        // while the target becomes wiki:plan/week 1.
        QString key = name;
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        key = keyForm(trimmedOf(key));
        addUnique(drafts, seen, {QStringLiteral("wikilink"), QStringLiteral("wiki:") + key, name, kWikiLinkWeight});
    }

    for (auto it = markdownLinkPattern().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString destination = match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2);
        const std::optional<QString> path = markdownLinkPath(destination, relativePath);
        if (!path)
            continue;
        // The label keeps the destination as written, with its # part and just the escapes
        // decoded; the target has lost that part and is worked out from the note's folder.
        addUnique(drafts, seen,
                  {QStringLiteral("mdlink"), QStringLiteral("path:") + *path,
                   percentDecoded(destination).value_or(destination), kMarkdownLinkWeight});
    }

    for (auto it = tagPattern().globalMatch(text); it.hasNext();) {
        const QString raw = it.next().captured(1);
        const QString key = keyForm(trimmedOf(raw, kTagMarks));
        if (key.isEmpty())
            continue;
        addUnique(drafts, seen,
                  {QStringLiteral("tag"), QStringLiteral("tag:") + key, QStringLiteral("#") + raw, kTagWeight});
    }

    for (const QString &raw : frontMatterTags(text)) {
        const QString key = keyForm(trimmedOf(raw, kTagMarks));
        // A tag of marks alone, such as a lone # in quotes, has an empty key and is dropped here.
        if (key.isEmpty())
            continue;
        // Any # around the tag is stripped and one put back, so Work and #Work both get the label
        // #Work.
        addUnique(drafts, seen,
                  {QStringLiteral("tag"), QStringLiteral("tag:") + key,
                   QStringLiteral("#") + trimmedOfCharacters(raw, u"#"), kTagWeight});
    }

    const QString folder = folderOf(relativePath);
    if (folder.isEmpty()) {
        addUnique(drafts, seen, {QStringLiteral("folder"), QStringLiteral("folder:."), QStringLiteral("Root"), kFolderWeight});
    } else {
        QString key = folder;
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        key = keyForm(trimmedOf(key));
        addUnique(drafts, seen, {QStringLiteral("folder"), QStringLiteral("folder:") + key, folder, kFolderWeight});
    }
    return drafts;
}

QSet<EdgeDraft> edgeDrafts(const QString &relativePath, const QString &text)
{
    const QList<EdgeDraft> drafts = orderedEdgeDrafts(relativePath, text);
    return QSet<EdgeDraft>(drafts.cbegin(), drafts.cend());
}

// Tags come back as written, with any quotes or # still on them; orderedEdgeDrafts() strips those
// for the key. A block that is never closed is read to the end of the text.
QStringList frontMatterTags(const QString &text)
{
    // Each line-break character ends a line of its own, so "\r\n" leaves an
    // empty line between its two halves.
    // Lines are taken one at a time: only the opening block is read, not
    // the whole note.
    static constexpr QStringView kLineBreaks = u"\n\u000B\u000C\r\u0085\u2028\u2029";
    qsizetype lineStart = 0;
    const auto nextLine = [&text, &lineStart]() -> std::optional<QString> {
        // Greater than, not equal: a text ending in a line break still has one empty line after
        // it, and an empty text has one line.
        if (lineStart > text.size())
            return std::nullopt;
        qsizetype end = lineStart;
        while (end < text.size() && !kLineBreaks.contains(text[end]))
            ++end;
        const QString line = text.mid(lineStart, end - lineStart);
        lineStart = end + 1;
        return line;
    };
    QStringList tags;
    if (const std::optional<QString> first = nextLine(); !first || trimmedOfBlanks(*first) != QLatin1String("---"))
        return tags;

    bool inList = false;
    for (std::optional<QString> next = nextLine(); next; next = nextLine()) {
        const QString line = trimmedOfBlanks(*next);
        // Tested before the dash items, or the closing line would be read as an item.
        if (line == QLatin1String("---") || line == QLatin1String("..."))
            break;
        if (inList && line.startsWith(QLatin1Char('-'))) {
            tags.append(trimmedOfBlanks(line.mid(1)));
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            inList = false;
            continue;
        }
        const QString key = line.left(colon).toLower();
        if (key != QLatin1String("tag") && key != QLatin1String("tags")) {
            inList = false;
            continue;
        }
        const QString value = trimmedOfBlanks(line.mid(colon + 1));
        // A list in brackets and a plain one are read alike: [Work, home] and Work, home both give
        // Work and home.
        const QString inner = trimmedOfCharacters(value, u"[]");
        for (const QString &piece : inner.split(QLatin1Char(','))) {
            const QString tag = trimmedOfBlanks(piece);
            if (!tag.isEmpty())
                tags.append(tag);
        }
        // A bare key opens a list of dash items below it.
        inList = value.isEmpty();
    }
    return tags;
}

std::optional<QString> markdownLinkPath(const QString &destination, const QString &fromRelativePath)
{
    // Text that does not decode is used as it stands, so a stray % does not lose the link.
    QString path = trimmedOf(percentDecoded(destination).value_or(destination));
    // Anchors within the note, absolute paths, mail links and addresses with a scheme name no
    // other document by a relative path.
    if (path.isEmpty() || path.startsWith(QLatin1Char('#')) || path.startsWith(QLatin1Char('/'))
        || path.toLower().startsWith(QLatin1String("mailto:")) || path.contains(QLatin1String("://")))
        return std::nullopt;
    path = cutAt(cutAt(path, u'#'), u'?');
    if (path.isEmpty())
        return std::nullopt;

    const QString folder = folderOf(fromRelativePath);
    QString joined = folder.isEmpty() ? path : folder + QLatin1Char('/') + path;
    joined.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    // From notes/week/a.md, the link ../plan.md joins to notes/week/../plan.md; the parts grow to
    // notes and week, week is removed again, and notes/plan.md is left.
    for (const QString &part : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // Above the folder root the index has nothing to link to.
            if (parts.isEmpty())
                return std::nullopt;
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    QString result = parts.join(QLatin1Char('/'));
    result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return keyForm(trimmedOf(result));
}

// Replaces the outgoing edges of one document; links from other documents to it are untouched. No
// transaction is opened here, so the delete and the inserts hold together as one unit just when
// the caller has one open.
void writeEdges(BrainDatabase &database, qint64 documentID, const QString &relativePath, const QString &text)
{
    throwIfClosed(database);
    {
        BrainDatabase::Statement &remove = database.cached(kDeleteEdgesSql);
        remove.bindInteger(1, documentID);
        remove.finish();
    }
    // Written in the order the text gives them, so that of two spellings of
    // one target the first one keeps its label.
    for (const EdgeDraft &draft : orderedEdgeDrafts(relativePath, text)) {
        throwIfClosed(database);
        BrainDatabase::Statement &insert = database.cached(kInsertEdgeSql);
        insert.bindInteger(1, documentID);
        insert.bindText(2, draft.kind);
        insert.bindText(3, draft.target);
        insert.bindText(4, draft.label);
        insert.bindReal(5, draft.weight);
        insert.finish();
    }
}

void resolveLinks(BrainDatabase &database)
{
    const QList<GraphDocument> documents = database.graphDocuments();
    QHash<qint64, qsizetype> byID;
    for (qsizetype i = 0; i < documents.size(); ++i)
        byID.insert(documents[i].id, i);
    const DocumentKeys keys(documents);

    throwIfClosed(database);
    // Every link is resolved again from scratch, but only rows whose target
    // changes are written: clearing every link first and setting each one
    // again ends the same, yet rewrites every link row and its index entry
    // on every pass.
    QList<std::pair<qint64, std::optional<qint64>>> changed;
    {
        // Scoped so that the reading statement is gone before the same table is updated.
        BrainDatabase::Statement links = database.prepare(kLinksSql);
        while (links.step()) {
            // Kept apart from the number, since SQLite reads a null column as 0.
            const bool wasResolved = !links.isNull(4);
            const qint64 was = wasResolved ? links.integer(4) : 0;
            std::optional<qint64> after;
            // A link whose source document is not in the list resolves to nothing, which clears
            // its to_doc.
            if (const auto from = byID.constFind(links.integer(1)); from != byID.cend()) {
                const QString kind = links.text(2);
                const QString target = links.text(3);
                const std::optional<GraphDocument> found = kind == QLatin1String("wikilink")
                                                               ? keys.wiki(target, *from)
                                                               : keys.path(target);
                if (found)
                    after = found->id;
            }
            // Written when a link gains or loses its document or moves to another: 7 to 9 and 7 to
            // none count, none to none and 7 to 7 do not.
            if (after.has_value() != wasResolved || (after && *after != was))
                changed.append({links.integer(0), after});
        }
    }
    if (changed.isEmpty())
        return;
    // In row order, so the update walks the table's pages once, front to back.
    std::sort(changed.begin(), changed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray pairs;
    pairs.reserve(changed.size() * 16);
    pairs += '[';
    for (const auto &[edge, document] : std::as_const(changed)) {
        if (pairs.size() > 1)
            pairs += ',';
        // Link 12 now leading to document 7 and link 15 to none give [[12,7],[15,null]]; the null
        // reaches to_doc as SQL NULL.
        pairs += '[' + QByteArray::number(edge) + ',' + (document ? QByteArray::number(*document) : QByteArray("null"))
               + ']';
    }
    pairs += ']';
    throwIfClosed(database);
    BrainDatabase::Statement update = database.prepare(kResolveSql);
    // One parameter carries the pairs, however many there are, so SQLite's limit on the number of
    // bound parameters does not matter.
    update.bindText(1, QString::fromLatin1(pairs));
    update.finish();
}

std::optional<GraphDocument> resolveWikiTarget(const QString &target, const GraphDocument &from,
                                               const QList<GraphDocument> &documents)
{
    // Indexes the whole document list for a single target; for many targets build one DocumentKeys
    // and ask it repeatedly, as resolveLinks() does.
    return DocumentKeys(documents).wiki(target, from);
}

std::optional<GraphDocument> resolvePathTarget(const QString &target, const QList<GraphDocument> &documents)
{
    return DocumentKeys(documents).path(target);
}

int folderDistance(const GraphDocument &a, const GraphDocument &b)
{
    // Counted on key forms, so letter case does not matter; 0 means the same folder.
    return distanceOf(folderComponents(keyForm(a.path)), folderComponents(keyForm(b.path)));
}

} // namespace BrainLinkGraph
