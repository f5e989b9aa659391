#include "RedactorNames.h"

#include "RedactorGivenNames.h"

#include <QRegularExpression>

namespace Redactor {

namespace {


struct Word {
    qsizetype location = 0;
    qsizetype length = 0;
    QString folded;
    bool capitalised = false;
    qsizetype end() const { return location + length; }
};

// A set of case-folded words from a space-separated list.
QSet<QString> wordSet(const char16_t *words)
{
    const QStringList list = QString::fromUtf16(words).split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

// Titles after which a capitalised word is a surname.
bool isTitle(const QString &folded)
{
    static const QSet<QString> titles =
        wordSet(u"mr mrs ms miss mx dr prof herr frau mme mlle sr sra srta sig signor signora dott");
    return titles.contains(folded);
}

// Small words between the parts of one name.
bool isParticle(const QString &folded)
{
    static const QSet<QString> particles =
        wordSet(u"van von der den de del della di da dos du la le ter bin ibn al");
    return particles.contains(folded);
}

// Capitalised words that follow a given name in running text without being
// part of the name: articles, pronouns and conjunctions, days and months.
bool isNeverSurname(const QString &folded)
{
    static const QSet<QString> words = wordSet(
        u"i you we he she it they me my your our his her their this that these those not be is was are were has had "
        u"have will can and or but so if the a an in on at to from of for with by as und oder die das der ist et ou "
        u"est y o el es monday tuesday wednesday thursday friday saturday sunday january february march april may "
        u"june july august september october november december");
    return words.contains(folded);
}

bool startsUpper(QStringView word)
{
    if (word.isEmpty())
        return false;
    if (word.size() > 1 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate())
        return QChar::isUpper(QChar::surrogateToUcs4(word.at(0), word.at(1)));
    return word.at(0).isUpper();
}

// A word: letters with their marks, apostrophes and hyphens inside
// ("O'Brien", "Smith-Jones", "Łukasz").
QRegularExpression makeWordExpression()
{
    return QRegularExpression(QStringLiteral(R"([\p{L}\p{M}]+(?:['’-][\p{L}\p{M}]+)*)"),
                              QRegularExpression::UseUnicodePropertiesOption);
}

std::vector<Word> wordsOf(const QString &text, const QRegularExpression &wordExpression)
{
    std::vector<Word> words;
    auto matches = wordExpression.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QStringView word = match.capturedView();
        words.push_back({match.capturedStart(), match.capturedLength(), word.toString().toCaseFolded(),
                         word.size() > 1 && startsUpper(word)});
    }
    return words;
}

// Whether only spaces (no line break, no punctuation) stand between two words.
bool sameLineNeighbours(const QString &text, const Word &left, const Word &right)
{
    if (right.location <= left.end())
        return false;
    for (qsizetype i = left.end(); i < right.location; ++i) {
        const QChar c = text.at(i);
        if (c != u' ' && c != u'\t' && c != QChar(0x00A0))
            return false;
    }
    return true;
}

// Whether only a full stop and spaces stand after a title ("Dr. ", "Mrs ").
bool followsTitle(const QString &text, const std::vector<Word> &words, size_t index)
{
    if (index == 0 || !isTitle(words[index - 1].folded))
        return false;
    const Word &title = words[index - 1];
    qsizetype i = title.end();
    if (i < text.size() && text.at(i) == u'.')
        ++i;
    if (i >= words[index].location)
        return false;
    for (; i < words[index].location; ++i) {
        if (text.at(i) != u' ' && text.at(i) != QChar(0x00A0))
            return false;
    }
    return true;
}

class NameFinder {
public:
    NameFinder(const QString &text, const QStringList &knownNames)
        : m_text(text), m_wordExpression(makeWordExpression()), m_words(wordsOf(text, m_wordExpression)),
          m_given(bundledGivenNames())
    {
        for (const QString &name : knownNames) {
            for (const Word &word : wordsOf(name, m_wordExpression)) {
                if (word.length > 1)
                    m_known.insert(word.folded);
            }
        }
    }

    std::vector<Span> find() const
    {
        std::vector<Span> spans;
        size_t i = 0;
        while (i < m_words.size()) {
            if (!m_words[i].capitalised) {
                ++i;
                continue;
            }
            const size_t last = surnameEnd(i);
            if (!startsName(i, last > i)) {
                ++i;
                continue;
            }
            const Word &first = m_words[i];
            const qsizetype end = m_words[last].end();
            spans.push_back({first.location, end - first.location, Category::name,
                             m_text.mid(first.location, end - first.location)});
            i = last + 1;
        }
        return spans;
    }

private:
    // Whether the capitalised word at `index` begins a name: a known given
    // name, a word after a title, or an everyday-word name with a surname.
    bool startsName(size_t index, bool surnameFollows) const
    {
        const QString &folded = m_words[index].folded;
        return m_known.contains(folded) || m_given.plain.contains(folded) || followsTitle(m_text, m_words, index) ||
               (surnameFollows && m_given.ambiguous.contains(folded));
    }

    bool canContinue(size_t from, size_t to) const
    {
        return to < m_words.size() && sameLineNeighbours(m_text, m_words[from], m_words[to]);
    }

    // The index of the last word of the name starting at `first`: the
    // capitalised words that follow on the same line (at most three), with
    // particles taken only when a capitalised word follows them.
    size_t surnameEnd(size_t first) const
    {
        constexpr int kMostSurnameWords = 3;
        size_t last = first;
        int taken = 0;
        while (taken < kMostSurnameWords) {
            size_t next = last + 1;
            while (canContinue(next - 1, next) && isParticle(m_words[next].folded) && !m_words[next].capitalised)
                ++next;
            if (!canContinue(next - 1, next) || !m_words[next].capitalised || isNeverSurname(m_words[next].folded) ||
                isTitle(m_words[next].folded))
                break;
            last = next;
            ++taken;
        }
        return last;
    }

    const QString &m_text;
    const QRegularExpression m_wordExpression;
    const std::vector<Word> m_words;
    const GivenNames &m_given;
    QSet<QString> m_known;
};

} // namespace

std::vector<Span> nameSpans(const QString &text, const QStringList &knownNames)
{
    return NameFinder(text, knownNames).find();
}

} // namespace Redactor
