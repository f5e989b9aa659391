/*
 * Turns RTF bytes into plain text in one forward loop without recursion. run() walks the bytes,
 * hands each backslash to control() or symbol(), and keeps a stack of group settings: an opening
 * brace copies the top entry, a closing brace drops it. Plain bytes and hex escapes gather in
 * m_pendingBytes and are decoded together, while text that is already Unicode goes through put(),
 * which flushes those bytes first so the order holds. A Reader serves one run() and only refers to
 * the caller's bytes, which must outlive it.
 */
#include "oru/Context/RtfReader.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <vector>

namespace DocumentText {
namespace {

// Groups whose content is not document text.
bool isSkippedDestination(const QByteArray &word)
{
    static const QSet<QByteArray> skipped = {
        "fonttbl",  "colortbl",  "stylesheet", "info",      "pict",      "object",        "themedata",
        "datastore", "listtable", "listoverridetable",      "revtbl",    "rsidtbl",       "xmlnstbl",
        "latentstyles", "filetbl", "generator", "fldinst",  "header",    "footer",        "headerl",
        "headerr",  "headerf",   "footerl",    "footerr",   "footerf",   "private",       "bkmkstart",
        "bkmkend",  "nonshppict", "operator",  "author",    "title",     "subject",       "keywords",
        "comment",  "doccomm",   "company",    "category",  "pgdsctbl",  "protusertbl",   "shpinst",
    };
    // Asked only about the first control word of a group; further inside a group the same word is
    // treated like an ordinary one. The match is case-sensitive.
    return skipped.contains(word);
}

// Control words that stand for a character.
QString wordText(const QByteArray &word)
{
    static const QHash<QByteArray, QString> characters = {
        {"par", QStringLiteral("\n")},       {"line", QStringLiteral("\n")},      {"sect", QStringLiteral("\n")},
        {"page", QStringLiteral("\n")},      {"row", QStringLiteral("\n")},       {"tab", QStringLiteral("\t")},
        {"cell", QStringLiteral("\t")},      {"emdash", QStringLiteral("\u2014")}, {"endash", QStringLiteral("\u2013")},
        {"bullet", QStringLiteral("\u2022")}, {"lquote", QStringLiteral("\u2018")}, {"rquote", QStringLiteral("\u2019")},
        {"ldblquote", QStringLiteral("\u201C")}, {"rdblquote", QStringLiteral("\u201D")},
        {"emspace", QStringLiteral(" ")},    {"enspace", QStringLiteral(" ")},    {"qmspace", QStringLiteral(" ")},
    };
    // An unlisted word gives a null string, which put() ignores, so a formatting word such as \b
    // vanishes without breaking up the pending bytes.
    return characters.value(word);
}

struct GroupState
{
    bool skip = false;  // inside a group without text
    int unicodeSkip = 1; // fallback characters after a Unicode escape
};

class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }

    QString run()
    {
        // This root entry is never popped, so state() has an entry to return even when the file
        // holds more closing braces than opening ones.
        m_groups.push_back(GroupState{});
        qsizetype at = 0;
        const qsizetype size = m_bytes.size();
        while (at < size) {
            const char c = m_bytes.at(at);
            if (c == '{') {
                m_groups.push_back(m_groups.back());
                m_groupStart = true;
                ++at;
                continue;
            }
            if (c == '}') {
                if (m_groups.size() > 1)
                    m_groups.pop_back();
                // Fallback characters do not reach past their group; a count left over here would
                // swallow text after the brace.
                m_pendingSkip = 0;
                m_groupStart = false;
                ++at;
                continue;
            }
            if (c == '\\') {
                at = control(at + 1);
                continue;
            }
            m_groupStart = false;
            ++at;
            // Raw line ends are layout of the file, not text, and do not count as fallback
            // characters either.
            if (c == '\r' || c == '\n')
                continue;
            if (consumeFallback())
                continue;
            if (!state().skip)
                m_pendingBytes.append(c);
        }
        // Text that ends in plain bytes has no later put() to flush it.
        flushBytes();
        return m_text;
    }

private:
    GroupState &state() { return m_groups.back(); }

    // A character that only stands in for the preceding Unicode escape.
    bool consumeFallback()
    {
        if (m_pendingSkip <= 0)
            return false;
        --m_pendingSkip;
        return true;
    }

    void put(const QString &text)
    {
        if (state().skip || text.isEmpty())
            return;
        flushBytes();
        m_text += text;
    }

    void flushBytes()
    {
        if (m_pendingBytes.isEmpty())
            return;
        // Decoding waits for the whole run because one character may take several bytes: in code
        // page 932, \'82\'a0 is a single hiragana letter that byte-by-byte decoding would lose.
        m_text += decodeCodePage(m_pendingBytes);
        m_pendingBytes.clear();
    }

    QString decodeCodePage(const QByteArray &bytes) const
    {
        // Code pages by their ICU names; one the converter does not know
        // falls back to Windows Western, the RTF default.
        for (const QByteArray &name : {QByteArray("windows-") + QByteArray::number(m_codePage),
                                       QByteArray("cp") + QByteArray::number(m_codePage), QByteArray("windows-1252")}) {
            QStringDecoder decoder(name.constData());
            if (decoder.isValid())
                return decoder.decode(bytes);
        }
        // Reached only when none of the three names gives a valid decoder; Latin-1 maps each byte
        // to one character.
        return QString::fromLatin1(bytes);
    }

    // One control word or symbol starting after its backslash; returns where
    // reading goes on.
    qsizetype control(qsizetype at)
    {
        const qsizetype size = m_bytes.size();
        if (at >= size)
            return at;
        // Read before it is cleared: only the first control after an opening brace can mark the
        // group as a destination.
        const bool groupStart = m_groupStart;
        m_groupStart = false;
        const char c = m_bytes.at(at);
        if (!isLetter(c))
            return symbol(c, at + 1, groupStart);

        const qsizetype wordStart = at;
        while (at < size && isLetter(m_bytes.at(at)))
            ++at;
        const QByteArray word = m_bytes.mid(wordStart, at - wordStart);
        bool hasNumber = false;
        qint64 number = 0;
        bool negative = false;
        if (at < size && m_bytes.at(at) == '-') {
            negative = true;
            ++at;
        }
        while (at < size && m_bytes.at(at) >= '0' && m_bytes.at(at) <= '9') {
            hasNumber = true;
            // Stops the value below 100,000,000,000, far inside qint64, while further digits are
            // still consumed and do not leak into the text.
            if (number < 10'000'000'000)
                number = number * 10 + (m_bytes.at(at) - '0');
            ++at;
        }
        if (negative)
            number = -number;
        // One space ends the control word and belongs to it; a second one is text.
        if (at < size && m_bytes.at(at) == ' ')
            ++at;

        // Binary data may contain braces and backslashes, so it is jumped over as a block, in
        // skipped groups too. A length past the end stops at the end, and a negative one counts as
        // zero.
        if (word == "bin" && hasNumber)
            return std::min(size, at + qsizetype(std::max<qint64>(number, 0)));
        // A whole control word counts as one fallback character and then has no effect.
        if (consumeFallback())
            return at;
        if (groupStart && isSkippedDestination(word)) {
            state().skip = true;
            return at;
        }
        if (word == "u" && hasNumber) {
            // Values above 32,767 are written negative.
            const char16_t unit = char16_t(std::clamp<qint64>(number < 0 ? number + 65536 : number, 0, 0xFFFF));
            put(QString(QChar(unit)));
            m_pendingSkip = state().unicodeSkip;
        } else if (word == "uc" && hasNumber) {
            // Holds for this group and those nested in it. The clamp limits what a damaged count
            // can swallow to 16 characters per escape.
            state().unicodeSkip = int(std::clamp<qint64>(number, 0, 16));
        } else if (word == "ansicpg" && hasNumber) {
            m_codePage = int(number);
        } else {
            put(wordText(word));
        }
        return at;
    }

    qsizetype symbol(char c, qsizetype at, bool groupStart)
    {
        if (c == '\'') {
            const bool ok = at + 1 < m_bytes.size();
            const QByteArray hex = ok ? m_bytes.mid(at, 2) : QByteArray();
            at = std::min(m_bytes.size(), at + 2);
            if (consumeFallback())
                return at;
            bool isHex = false;
            const int value = hex.toInt(&isHex, 16);
            if (isHex && !state().skip)
                m_pendingBytes.append(char(value));
            return at;
        }
        if (c == '*') {
            // A destination this reader may not know: its text is not shown.
            if (groupStart)
                state().skip = true;
            return at;
        }
        if (consumeFallback())
            return at;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            put(QString(QLatin1Char(c)));
            break;
        case '~':
            put(QStringLiteral("\u00A0"));
            break;
        case '_':
            put(QStringLiteral("\u2011"));
            break;
        case '\n':
        case '\r':
            put(QStringLiteral("\n"));
            break;
        default: // \- optional hyphen, \: index entries and the rest carry no text
            break;
        }
        return at;
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    const QByteArray &m_bytes;
    std::vector<GroupState> m_groups;
    QString m_text;
    QByteArray m_pendingBytes;
    int m_codePage = 1252;
    int m_pendingSkip = 0;
    bool m_groupStart = false;
};

} // namespace

std::optional<QString> readRtf(const QByteArray &bytes)
{
    // The signature must stand at the very first byte; even a leading space gives no result.
    if (!bytes.startsWith("{\\rtf"))
        return std::nullopt;
    QString text = Reader(bytes).run().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace DocumentText
