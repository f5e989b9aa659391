#include "oru/Platform/TextSearch.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace TextSearch {

namespace {

using SearchWords::forEachWord;
using SearchWords::surelyComposed;

// Scalars in a word. Words never hold a lone surrogate (it is no letter), so
// every low surrogate closes a pair that counts once.
qsizetype scalarCount(QStringView text)
{
    return text.size() - std::count_if(text.begin(), text.end(), [](QChar unit) { return unit.isLowSurrogate(); });
}

QString joined(const QStringList &list, qsizetype from, qsizetype count)
{
    qsizetype length = 0;
    for (qsizetype at = from; at < from + count; ++at)
        length += list.at(at).size();
    QString result;
    result.reserve(length);
    for (qsizetype at = from; at < from + count; ++at)
        result.append(list.at(at));
    // Two composed words side by side need not be composed (Hangul jamo).
    return composed(result);
}

QSet<QString> termsOf(const QStringList &questionWords)
{
    const QSet<QString> &stop = stopWords();
    QSet<QString> result;
    for (const QString &word : questionWords) {
        if (scalarCount(word) >= 2 && !stop.contains(word))
            result.insert(word);
    }
    return result;
}

// Every run of `shortest` to 4 consecutive words joined, kept when it has at
// least `fewestScalars` scalars.
void addRuns(const QStringList &list, qsizetype shortest, qsizetype fewestScalars, QSet<QString> &into)
{
    for (qsizetype start = 0; start < list.size(); ++start) {
        for (qsizetype count = shortest; count <= 4 && start + count <= list.size(); ++count) {
            QString run = joined(list, start, count);
            if (scalarCount(run) >= fewestScalars)
                into.insert(std::move(run));
        }
    }
}

// score() for terms and keys already in NFC, as hits() builds them once for
// every document.
std::optional<Hit> scoreComposed(const Document &document, const QSet<QString> &terms, const QSet<QString> &keys)
{
    const QStringList titleWords = words(document.title);

    // Occurrences in the title and in the body apart: a term's count is
    // their sum, and where it occurs decides its weight and strength. Only
    // the question's terms are counted in the body, which may be long.
    QHash<QString, int> titleCounts;
    titleCounts.reserve(titleWords.size());
    for (const QString &word : titleWords)
        ++titleCounts[word];
    // A question has a handful of terms: comparing each word with them
    // directly (lengths first) is far cheaper over a long body than hashing
    // every word.
    struct TermCount
    {
        QString term;
        int inBody = 0;
    };
    std::vector<TermCount> bodyCounts;
    bodyCounts.reserve(size_t(terms.size()));
    quint64 termLengths = 0;
    for (const QString &term : terms) {
        bodyCounts.push_back({term, 0});
        termLengths |= quint64(1) << std::min<qsizetype>(term.size(), 63);
    }
    if (!terms.isEmpty()) {
        forEachWord(document.text, [&](const QString &word) {
            if (!(termLengths & (quint64(1) << std::min<qsizetype>(word.size(), 63))))
                return;
            for (TermCount &count : bodyCounts) {
                if (count.term.size() == word.size() && count.term == word) {
                    ++count.inBody;
                    return;
                }
            }
        });
    }

    // Summed smallest first so that the score depends only on which
    // contributions there are, not on the order the set hands the terms out:
    // documents that match alike tie exactly.
    QList<double> contributions;
    bool termInTitle = false;
    int termsInBody = 0;
    for (const TermCount &count : bodyCounts) {
        const QString &term = count.term;
        const int inTitle = titleCounts.value(term);
        const int inBody = count.inBody;
        if (inTitle + inBody == 0)
            continue;
        termInTitle = termInTitle || inTitle > 0;
        if (inBody > 0)
            ++termsInBody;
        contributions.append((std::log(static_cast<double>(inTitle + inBody)) + 1.0) * (inTitle > 0 ? 3.0 : 1.0));
    }
    std::sort(contributions.begin(), contributions.end());
    double total = 0;
    for (double contribution : contributions)
        total += contribution;

    bool named = false;
    if (titleFormIn(titleWords, keys)) {
        total += 6.0;
        named = true;
    }
    if (total <= 0)
        return std::nullopt;
    named = named || termInTitle;
    return Hit{document.title, total, named, named || termsInBody >= 2};
}

} // namespace

QString composed(const QString &text)
{
    return surelyComposed(text) ? text : text.normalized(QString::NormalizationForm_C);
}

QSet<QString> composedSet(const QSet<QString> &strings)
{
    if (std::all_of(strings.begin(), strings.end(), [](const QString &s) { return surelyComposed(s); }))
        return strings;
    QSet<QString> result;
    result.reserve(strings.size());
    for (const QString &s : strings)
        result.insert(s.normalized(QString::NormalizationForm_C));
    return result;
}

QString prefixUTF16Units(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    if (limit >= text.size())
        return text;
    // Only the last scalar can straddle the limit: a pair cut in half.
    const bool splitsPair = text.at(limit - 1).isHighSurrogate() && text.at(limit).isLowSurrogate();
    return text.left(splitsPair ? limit - 1 : limit);
}

const QSet<QString> &stopWords()
{
    // A function-local static is built once, by whichever thread comes first.
    static const QSet<QString> words = [] {
        static constexpr const char *kWords[] = {
            "a",    "an",   "and",  "are",  "as",    "at",    "be",   "but",  "by",    "can",  "do",   "for",
            "from", "has",  "have", "how",  "i",     "if",    "in",   "is",   "it",    "its",  "oru",  "me",
            "my",   "of",   "on",   "or",   "our",   "so",    "that", "the",  "this",  "to",   "was",  "we",
            "what", "when", "where", "which", "who", "will", "with", "you",  "your",
        };
        QSet<QString> set;
        set.reserve(std::size(kWords));
        for (const char *word : kWords)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

bool titleFormIn(const QStringList &titleWords, const QSet<QString> &keys)
{
    if (keys.isEmpty() || titleWords.isEmpty())
        return false;
    const qsizetype n = titleWords.size();
    for (qsizetype start = 0; start < n; ++start) {
        // A one-word title is its own whole form; otherwise runs start at two.
        for (qsizetype count = n == 1 ? 1 : 2; start + count <= n; ++count) {
            const QString form = joined(titleWords, start, count);
            if (scalarCount(form) >= 3 && keys.contains(form))
                return true;
        }
    }
    return false;
}

QSet<QString> wordRuns(const QStringList &words)
{
    QSet<QString> result;
    addRuns(words, 1, 0, result);
    return result;
}

QSet<QString> terms(QStringView question)
{
    return termsOf(words(question));
}

QSet<QString> keys(QStringView question)
{
    const QStringList questionWords = words(question);
    QSet<QString> result = termsOf(questionWords);
    addRuns(questionWords, 2, 3, result);
    return result;
}

std::optional<Hit> score(const Document &document, const QSet<QString> &terms, const QSet<QString> &keys)
{
    return scoreComposed(document, composedSet(terms), composedSet(keys));
}

QList<std::pair<qsizetype, Hit>> hits(QStringView question, const QList<Document> &documents)
{
    const QStringList questionWords = words(question);
    const QSet<QString> queryTerms = termsOf(questionWords);
    const QSet<QString> queryKeys = wordRuns(questionWords);

    QList<std::pair<qsizetype, Hit>> result;
    for (qsizetype at = 0; at < documents.size(); ++at) {
        if (std::optional<Hit> hit = scoreComposed(documents.at(at), queryTerms, queryKeys))
            result.append({at, std::move(*hit)});
    }
    // Stable: equal scores and equal dates keep their input order.
    std::stable_sort(result.begin(), result.end(), [&](const auto &left, const auto &right) {
        if (left.second.score != right.second.score)
            return left.second.score > right.second.score;
        return documents.at(left.first).modified > documents.at(right.first).modified;
    });
    return result;
}

QList<Hit> search(QStringView question, const QList<Document> &documents)
{
    QList<Hit> result;
    for (auto &[position, hit] : hits(question, documents))
        result.append(std::move(hit));
    return result;
}

} // namespace TextSearch
