#include "oru/Context/OfficeText.h"
#include "oru/Platform/Graphemes.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <limits>
#include <utility>

namespace DocumentText {
namespace {

// What one package read may still spend.
struct Budget
{
    PackageLimits limits;
    QDeadlineTimer deadline;

    explicit Budget(const PackageLimits &l) : limits(l), deadline(l.time) {}
    bool spent() const { return deadline.hasExpired(); }
};

const MiniZip::Entry *entryNamed(const MiniZip &zip, const QString &name)
{
    for (const MiniZip::Entry &entry : zip.entries()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// A numeric character reference longer than seven decimal or six
// hexadecimal digits names no character we decode: it stays as written. The
// XML reader would decode it (or stop at it), so its ampersand is escaped
// before the member is read.
QString withLongReferencesKept(QString text)
{
    if (!text.contains(QLatin1String("&#")))
        return text;
    static const QRegularExpression tooLong(QStringLiteral("&#((?:[0-9]{8,}|[xX][0-9A-Fa-f]{7,});)"));
    text.replace(tooLong, QStringLiteral("&amp;#\\1"));
    return text;
}

// Whether the start tag the reader just read closes itself ("<w:p/>"): such
// an element has no end tag, and only end tags break lines.
bool closesItself(const QXmlStreamReader &xml, QStringView member)
{
    const qint64 end = xml.characterOffset();
    return end >= 2 && end <= member.size() && member[end - 1] == u'>' && member[end - 2] == u'/';
}

// The UTF-8 text of a member, or nothing when it is missing, over the cap
// (by what it declares or by what it inflates to), unreadable or not UTF-8.
std::optional<QString> memberText(const MiniZip &zip, const MiniZip::Entry &entry, const Budget &budget)
{
    if (entry.uncompressedSize > budget.limits.memberBytes || budget.spent())
        return std::nullopt;
    const std::optional<QByteArray> bytes = zip.data(entry);
    if (!bytes || bytes->size() > budget.limits.memberBytes)
        return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return withLongReferencesKept(std::move(text));
}

std::optional<QString> memberText(const MiniZip &zip, const QString &name, const Budget &budget)
{
    const MiniZip::Entry *entry = entryNamed(zip, name);
    if (!entry)
        return std::nullopt;
    return memberText(zip, *entry, budget);
}

// Three or more line breaks become one blank line; the ends are trimmed.
QString breaksTidied(QString text)
{
    static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
    text.replace(manyBreaks, QStringLiteral("\n\n"));
    return text.trimmed();
}

std::optional<Parsed> parsed(const QString &text, std::optional<qint64> total = std::nullopt)
{
    if (text.isEmpty())
        return std::nullopt;
    Parsed result;
    result.text = text;
    result.totalChars = total.value_or(Graphemes::count(text));
    return result;
}

// The element names are matched as written, prefix included: the packages
// we read always use the customary prefixes, and an undeclared prefix in a
// sloppy file must not make the whole member unreadable.
void prepare(QXmlStreamReader &xml, const QString &text)
{
    xml.setNamespaceProcessing(false);
    xml.addData(text);
}

// The text runs of a word-processing or slide part. `text` names the text
// element, `paragraph` the element whose end breaks the line, `breaks` the
// empty elements that break a line. A tab element counts only inside a run:
// paragraph properties list tab stops with an element of the same name.
struct RunNames
{
    QLatin1String text;
    QLatin1String paragraph;
    QList<QLatin1String> breaks;
    QLatin1String run;   // empty when the format has no tab element
    QLatin1String tab;
    // The empty element a non-breaking hyphen is stored as; empty when the
    // format keeps it as a character of the text.
    QLatin1String hyphen = {};
};

// Markup-compatibility blocks hold the same content twice: as a choice for
// readers that know the newer markup and as a fallback for those that do
// not (a text box in a Word file, for one). Only the choice is read, or
// the text would come out twice.
constexpr QLatin1String kFallback("mc:Fallback");

std::optional<QString> collectRuns(const QString &member, const RunNames &names, const Budget &budget)
{
    QXmlStreamReader xml;
    prepare(xml, member);
    QString out;
    int inText = 0;
    int inRun = 0;
    int inFallback = 0;
    bool emptyParagraph = false; // the paragraph just started closes itself
    while (!xml.atEnd() && !budget.spent()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (name == kFallback)
                ++inFallback;
            else if (inFallback > 0)
                break;
            else if (name == names.paragraph)
                emptyParagraph = closesItself(xml, member);
            else if (name == names.text)
                ++inText;
            else if (!names.run.isEmpty() && name == names.run)
                ++inRun;
            else if (!names.tab.isEmpty() && name == names.tab && inRun > 0)
                out += QLatin1Char('\t');
            else if (!names.hyphen.isEmpty() && name == names.hyphen)
                out += QChar(0x2011);
            else if (std::any_of(names.breaks.begin(), names.breaks.end(),
                                 [&](QLatin1String b) { return name == b; }))
                out += QLatin1Char('\n');
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.qualifiedName();
            if (name == kFallback)
                inFallback = std::max(0, inFallback - 1);
            else if (inFallback > 0)
                break;
            else if (name == names.text)
                inText = std::max(0, inText - 1);
            else if (!names.run.isEmpty() && name == names.run)
                inRun = std::max(0, inRun - 1);
            else if (name == names.paragraph && !std::exchange(emptyParagraph, false))
                out += QLatin1Char('\n');
            break;
        }
        case QXmlStreamReader::Characters:
            if (inText > 0 && inFallback == 0)
                out += xml.text();
            break;
        default:
            break;
        }
    }
    // A member cut short by an error or the budget still gives what came
    // before, as a reader of the raw text would.
    const QString text = breaksTidied(out);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

Budget startBudget(const PackageLimits &limits)
{
    return Budget(limits);
}

std::optional<Parsed> docx(const MiniZip &zip, const Budget &budget)
{
    const std::optional<QString> member = memberText(zip, QStringLiteral("word/document.xml"), budget);
    if (!member)
        return std::nullopt;
    const RunNames names{QLatin1String("w:t"), QLatin1String("w:p"),
                         {QLatin1String("w:br"), QLatin1String("w:cr")},
                         QLatin1String("w:r"), QLatin1String("w:tab"), QLatin1String("w:noBreakHyphen")};
    const std::optional<QString> text = collectRuns(*member, names, budget);
    return text ? parsed(*text) : std::nullopt;
}

QList<MiniZip::Entry> membersBetween(const MiniZip &zip, const QString &prefix, const QString &suffix)
{
    QList<MiniZip::Entry> found;
    for (const MiniZip::Entry &entry : zip.entries()) {
        if (entry.name.startsWith(prefix) && entry.name.endsWith(suffix))
            found.append(entry);
    }
    return sortedByName(found);
}

std::optional<Parsed> pptx(const MiniZip &zip, const Budget &budget)
{
    const QList<MiniZip::Entry> slides =
        membersBetween(zip, QStringLiteral("ppt/slides/slide"), QStringLiteral(".xml"));
    if (slides.isEmpty())
        return std::nullopt;
    const RunNames names{QLatin1String("a:t"), QLatin1String("a:p"), {QLatin1String("a:br")}, {}, {}};
    QStringList blocks;
    for (qsizetype i = 0; i < slides.size(); ++i) {
        const std::optional<QString> member = memberText(zip, *entryNamed(zip, slides[i].name), budget);
        if (!member)
            continue;
        const std::optional<QString> text = collectRuns(*member, names, budget);
        if (!text)
            continue;
        blocks.append(slides.size() >= 2 ? QStringLiteral("[Slide %1]\n%2").arg(i + 1).arg(*text) : *text);
    }
    return parsed(blocks.join(QStringLiteral("\n\n")));
}

// The text of every <t> inside the current element, joined: formatting runs
// of one string are glued back together. Leaves the reader at its end.
QString richText(QXmlStreamReader &xml, const Budget &budget)
{
    QString out;
    int depth = 1;
    int inText = 0;
    while (depth > 0 && !xml.atEnd() && !budget.spent()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (xml.qualifiedName() == QLatin1String("t"))
                ++inText;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            if (xml.qualifiedName() == QLatin1String("t"))
                inText = std::max(0, inText - 1);
            break;
        case QXmlStreamReader::Characters:
            if (inText > 0)
                out += xml.text();
            break;
        default:
            break;
        }
    }
    return out;
}

QStringList sharedStrings(const MiniZip &zip, const Budget &budget)
{
    QStringList table;
    const std::optional<QString> member = memberText(zip, QStringLiteral("xl/sharedStrings.xml"), budget);
    if (!member)
        return table;
    QXmlStreamReader xml;
    prepare(xml, *member);
    while (!xml.atEnd() && !budget.spent()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.qualifiedName() == QLatin1String("si"))
            table.append(richText(xml, budget));
    }
    return table;
}

// One cell's value; the reader is on the cell's start and is left at its end.
// Nothing for a cell with no content at all, which leaves no tab behind.
std::optional<QString> cellValue(QXmlStreamReader &xml, const QStringList &shared, const Budget &budget)
{
    const QString type = xml.attributes().value(QLatin1String("t")).toString();
    std::optional<QString> value;
    int depth = 1;
    while (depth > 0 && !xml.atEnd() && !budget.spent()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (name == QLatin1String("is")) {
                const QString rich = richText(xml, budget);
                if (type == QLatin1String("inlineStr") && !value)
                    value = rich;
                else if (!value)
                    value = QString();
            } else if (name == QLatin1String("v")) {
                const QString raw = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (value && !value->isEmpty())
                    break;
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const qlonglong index = raw.trimmed().toLongLong(&ok);
                    value = ok && index >= 0 && index < shared.size() ? shared.at(index) : QString();
                } else if (type == QLatin1String("inlineStr")) {
                    value = value.value_or(QString());
                } else {
                    value = raw;
                }
            } else {
                ++depth;
                value = value.value_or(QString());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return value;
}

// The sheet's rows: values joined with tabs, one line per row with any value.
void appendRows(const QString &member, const QStringList &shared, const Budget &budget, QString &out)
{
    QXmlStreamReader xml;
    prepare(xml, member);
    QStringList row;
    bool inRow = false;
    while (!xml.atEnd() && !budget.spent()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringView name = xml.qualifiedName();
            if (name == QLatin1String("row")) {
                inRow = true;
                row.clear();
            } else if (inRow && name == QLatin1String("c")) {
                if (const std::optional<QString> value = cellValue(xml, shared, budget))
                    row.append(*value);
            }
        } else if (token == QXmlStreamReader::EndElement && xml.qualifiedName() == QLatin1String("row")) {
            inRow = false;
            while (!row.isEmpty() && row.constLast().isEmpty())
                row.removeLast();
            if (!row.isEmpty())
                out += row.join(QLatin1Char('\t')) + QLatin1Char('\n');
        }
    }
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

std::optional<Parsed> xlsx(const MiniZip &zip, const Budget &budget)
{
    const QList<MiniZip::Entry> sheets = membersBetween(zip, QStringLiteral("xl/worksheets/"), QStringLiteral(".xml"));
    if (sheets.isEmpty())
        return std::nullopt;
    const QStringList shared = sharedStrings(zip, budget);
    // Declared sizes are the archive's word only: each counts for no more
    // than a member we would ever read.
    const auto declared = [&](const MiniZip::Entry &entry) {
        return std::clamp<qint64>(entry.uncompressedSize, 0, budget.limits.memberBytes);
    };
    qint64 total = 0;
    for (const MiniZip::Entry &sheet : sheets)
        total = saturatingAdd(total, declared(sheet));

    QString out;
    qint64 read = 0;
    for (qsizetype k = 0; k < sheets.size(); ++k) {
        if (Graphemes::count(out) > kPackageChars || budget.spent())
            break;
        const std::optional<QString> member = memberText(zip, *entryNamed(zip, sheets[k].name), budget);
        if (!member)
            continue;
        read = saturatingAdd(read, declared(sheets[k]));
        if (sheets.size() >= 2) {
            if (!out.isEmpty())
                out += QLatin1Char('\n');
            out += QStringLiteral("[Sheet %1]\n").arg(k + 1);
        }
        appendRows(*member, shared, budget, out);
    }
    const QString text = out.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return parsed(text, scaledCount(Graphemes::count(text), read, total));
}

std::optional<Parsed> openDocument(const MiniZip &zip, const Budget &budget)
{
    const std::optional<QString> member = memberText(zip, QStringLiteral("content.xml"), budget);
    if (!member)
        return std::nullopt;
    QXmlStreamReader xml;
    prepare(xml, *member);
    QString out;
    int inParagraph = 0;
    bool emptyElement = false; // the paragraph or row just started closes itself
    const auto isParagraph = [](QStringView name) {
        return name == QLatin1String("text:p") || name == QLatin1String("text:h");
    };
    while (!xml.atEnd() && !budget.spent()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.qualifiedName();
            if (isParagraph(name) || name == QLatin1String("table:table-row"))
                emptyElement = closesItself(xml, *member);
            if (isParagraph(name)) {
                ++inParagraph;
            } else if (name == QLatin1String("text:line-break")) {
                out += QLatin1Char('\n');
            } else if (name == QLatin1String("text:tab")) {
                out += QLatin1Char('\t');
            } else if (name == QLatin1String("text:s")) {
                // A run of spaces is stored as one element with its count.
                bool ok = false;
                const qlonglong count = xml.attributes().value(QLatin1String("text:c")).toLongLong(&ok);
                out += QString(ok ? std::clamp<qlonglong>(count, 1, kMaxSpaceRun) : 1, QLatin1Char(' '));
            }
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.qualifiedName();
            if (isParagraph(name))
                inParagraph = std::max(0, inParagraph - 1);
            if ((isParagraph(name) || name == QLatin1String("table:table-row")) && !std::exchange(emptyElement, false))
                out += QLatin1Char('\n');
            break;
        }
        case QXmlStreamReader::Characters:
            // Layout white space between elements is not text; inside a
            // paragraph every character is.
            if (inParagraph > 0)
                out += xml.text();
            break;
        default:
            break;
        }
    }
    const qint64 stripped = Graphemes::count(out);
    const QString text = breaksTidied(Graphemes::prefix(out, kPackageChars));
    if (text.isEmpty())
        return std::nullopt;
    const qint64 count = Graphemes::count(text);
    return parsed(text, std::min(stripped, std::max(count, stripped / 3)));
}

// Case-insensitive comparison with runs of ASCII digits compared by value.
int naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Leading zeros do not change a value; then the longer run is larger.
            QStringView da = QStringView(a).mid(i, ei - i);
            QStringView db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == QLatin1Char('0'))
                da = da.mid(1);
            while (db.size() > 1 && db.front() == QLatin1Char('0'))
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0)
                return c;
            i = ei;
            j = ej;
            continue;
        }
        const QChar ca = a[i].toCaseFolded();
        const QChar cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return QString::compare(a, b);
}

} // namespace

qint64 scaledCount(qint64 count, qint64 read, qint64 total)
{
    if (read < 1 || read >= total)
        return count;
    qint64 product = 0;
    if (__builtin_mul_overflow(count, total, &product))
        return std::numeric_limits<qint64>::max();
    return product / read;
}

QList<MiniZip::Entry> sortedByName(QList<MiniZip::Entry> entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const MiniZip::Entry &a, const MiniZip::Entry &b) {
        return naturalCompare(a.name, b.name) < 0;
    });
    return entries;
}

std::optional<Parsed> readDocx(const MiniZip &zip, const PackageLimits &limits)
{
    return docx(zip, startBudget(limits));
}

std::optional<Parsed> readPptx(const MiniZip &zip, const PackageLimits &limits)
{
    return pptx(zip, startBudget(limits));
}

std::optional<Parsed> readXlsx(const MiniZip &zip, const PackageLimits &limits)
{
    return xlsx(zip, startBudget(limits));
}

std::optional<Parsed> readOpenDocument(const MiniZip &zip, const PackageLimits &limits)
{
    return openDocument(zip, startBudget(limits));
}

std::optional<Parsed> readPackage(const QByteArray &bytes, const PackageLimits &limits)
{
    const std::optional<MiniZip> zip = MiniZip::open(bytes);
    if (!zip)
        return std::nullopt;
    const Budget budget = startBudget(limits);
    const auto anyStartsWith = [&](const QString &prefix) {
        return std::any_of(zip->entries().begin(), zip->entries().end(),
                           [&](const MiniZip::Entry &e) { return e.name.startsWith(prefix); });
    };
    // The first kind that matches decides; its answer is final.
    if (zip->contains(QStringLiteral("word/document.xml")))
        return docx(*zip, budget);
    if (anyStartsWith(QStringLiteral("xl/worksheets/")))
        return xlsx(*zip, budget);
    if (anyStartsWith(QStringLiteral("ppt/slides/slide")))
        return pptx(*zip, budget);
    if (zip->contains(QStringLiteral("content.xml")))
        return openDocument(*zip, budget);
    return std::nullopt;
}

} // namespace DocumentText
