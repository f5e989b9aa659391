/*
 * Holds the small computations that indexing and searching share: vectors to and from stored
 * bytes, cosine similarity, and the cutting of text into search terms. The term rules in
 * BrainTerms serve both searchTerms, which lists the terms of a text, and termOverlap, which
 * measures how many of those terms another text contains; the two must cut words alike or matches
 * are lost. The last functions pass connection calls on to BrainRegistry.
 */
#include "oru/Brain/BrainIndexHelpers.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainRegistry.h"

#include <QSet>
#include <QStringView>

#include <algorithm>

namespace BrainVectors {

std::vector<float> narrowed(const QList<double> &values)
{
    std::vector<float> result(std::size_t(values.size()));
    for (qsizetype i = 0; i < values.size(); ++i)
        result[std::size_t(i)] = float(values[i]);
    return result;
}

// The bytes are the floats as they lie in memory, four each and with no header, so the dimension
// follows from the length alone.
QByteArray pack(const std::vector<float> &vector)
{
    QByteArray bytes(qsizetype(vector.size() * 4), Qt::Uninitialized);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!vector.empty())
        std::memcpy(bytes.data(), vector.data(), vector.size() * 4);
    return bytes;
}

std::optional<std::vector<float>> unpack(QByteArrayView bytes)
{
    if (!isUsable(bytes))
        return std::nullopt;
    std::vector<float> vector(dimensionOf(bytes));
    std::memcpy(vector.data(), bytes.data(), std::size_t(bytes.size()));
    return vector;
}

double cosine(const std::vector<float> &question, double questionNorm, QByteArrayView stored, double storedNorm)
{
    // A stored vector of another dimension scores 0 instead of being read past its end: a question
    // of 3 floats needs exactly 12 bytes. The norm checks also keep the division below from
    // dividing by zero.
    if (questionNorm <= 0 || storedNorm <= 0 || stored.isEmpty() || std::size_t(stored.size()) != question.size() * 4)
        return 0;
    // The caller supplies both norms, so they are not recomputed for each stored vector. A dot
    // product of 6 with norms 3 and 4 gives 0.5.
    const double score = double(dot(question.data(), stored.data(), question.size())) / (storedNorm * questionNorm);
    // Opposed vectors count as unrelated, and a NaN also ends as 0 because it fails the
    // comparison.
    return score > 0 ? score : 0;
}

} // namespace BrainVectors

namespace BrainTerms {

bool isStopWord(QStringView word)
{
    // Built once; a function-local static is safe for concurrent first callers.
    static const QSet<QString> words = {
        QStringLiteral("the"),  QStringLiteral("a"),    QStringLiteral("an"),   QStringLiteral("and"),
        QStringLiteral("or"),   QStringLiteral("of"),   QStringLiteral("to"),   QStringLiteral("in"),
        QStringLiteral("on"),   QStringLiteral("for"),  QStringLiteral("with"), QStringLiteral("is"),
        QStringLiteral("are"),  QStringLiteral("was"),  QStringLiteral("it"),   QStringLiteral("this"),
        QStringLiteral("that"), QStringLiteral("what"), QStringLiteral("how"),  QStringLiteral("my"),
        QStringLiteral("me"),   QStringLiteral("i"),
    };
    // The longest word in the list has four letters, so longer words skip the string copy and
    // lookup; a longer stop word would need this bound raised. The list is lower case, so callers
    // lower the word first.
    return word.size() <= 4 && words.contains(word.toString());
}

bool isTermCharacter(char32_t codePoint)
{
    // ASCII is settled by ranges alone; only other code points need the category lookup.
    if (codePoint < 0x80)
        return (codePoint >= u'a' && codePoint <= u'z') || (codePoint >= u'A' && codePoint <= u'Z')
               || (codePoint >= u'0' && codePoint <= u'9');
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

namespace {

// Han, Hangul and Kana, with the marks that belong to them (the iteration
// mark is Han; the long vowel mark is shared by both kana).
bool isShortWordScript(char32_t codePoint)
{
    switch (QChar::script(codePoint)) {
    case QChar::Script_Han:
    case QChar::Script_Hangul:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
        return true;
    default:
        // Unicode gives these two long vowel marks the common script, so the cases above do not
        // catch them.
        return codePoint == 0x30FC || codePoint == 0xFF70;
    }
}

} // namespace

// `characters` is the count without marks, so it can be smaller than the word's size. Three are
// enough in any script; two only when every one of them is Han, Hangul or Kana, so "東京" passes and
// "ab" does not.
bool isLongEnough(QStringView word, qsizetype characters)
{
    if (characters >= 3)
        return true;
    if (characters < 2)
        return false;
    for (qsizetype at = 0; at < word.size(); ++at) {
        char32_t codePoint = word[at].unicode();
        // A pair of surrogates is one code point; looked up singly, its halves would have no
        // script and a rare Han character would fail the word.
        if (word[at].isHighSurrogate() && at + 1 < word.size() && word[at + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(word[at], word[at + 1]);
            ++at;
        }
        if (!isMark(codePoint) && !isShortWordScript(codePoint))
            return false;
    }
    return true;
}

bool isMark(char32_t codePoint)
{
    const QChar::Category category = QChar::category(codePoint);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
           || category == QChar::Mark_Enclosing;
}

} // namespace BrainTerms

namespace {

// Code point order, which UTF-16 comparison gets wrong above the BMP.
bool codePointLess(const QString &a, const QString &b)
{
    // A character above U+FFFF starts with a surrogate of 0xD800 to 0xDBFF, which as UTF-16 would
    // sort before U+FF70.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.cbegin(), left.cend(), right.cbegin(), right.cend());
}

} // namespace

QString BrainDatabase::embeddingText(const QString &title, const QString &metadata, const RagChunk &chunk)
{
    QStringList parts;
    // Empty parts are dropped so that they leave no blank lines: a title and text alone give
    // "title\ntext".
    for (const QString *part : {&title, &metadata, &chunk.breadcrumb, &chunk.text}) {
        if (!part->isEmpty())
            parts.append(*part);
    }
    return parts.join(QLatin1Char('\n'));
}

QStringList BrainDatabase::searchTerms(const QString &text)
{
    // Lowering comes first, because the stop words and the comparison of terms depend on exact
    // case.
    const QList<uint> codePoints = text.toLower().toUcs4();
    QSet<QString> terms;
    QList<uint> word;
    qsizetype length = 0; // characters, a base and its marks counting once
    const auto flush = [&] {
        // An "e" with a combining accent is two code points but one character, so it is dropped
        // here; so is a run made only of marks.
        if (length >= 2) {
            const QString piece = QString::fromUcs4(reinterpret_cast<const char32_t *>(word.constData()), word.size());
            if (BrainTerms::isLongEnough(piece, length) && !BrainTerms::isStopWord(piece))
                terms.insert(piece);
        }
        word.clear();
        length = 0;
    };
    for (uint codePoint : codePoints) {
        if (BrainTerms::isTermCharacter(char32_t(codePoint))) {
            word.append(codePoint);
            if (!BrainTerms::isMark(char32_t(codePoint)))
                ++length;
        } else {
            flush();
        }
    }
    // A word that reaches the end of the text has no separator after it to flush it.
    flush();
    QStringList sorted(terms.cbegin(), terms.cend());
    // The set has already removed duplicates but iterates in no fixed order; sorting makes equal
    // texts give equal lists.
    std::sort(sorted.begin(), sorted.end(), codePointLess);
    return sorted;
}

double BrainDatabase::termOverlap(const QStringList &questionTerms, const QString &text)
{
    if (questionTerms.isEmpty())
        return 0;
    // The words of the text are cut as searchTerms cuts them, and only those
    // equal to a question term are put to its tests, so the text's own term
    // list (filtered and sorted) need not be made.
    const QSet<QString> wanted(questionTerms.cbegin(), questionTerms.cend());
    QSet<QString> textTerms;
    const QList<uint> codePoints = text.toLower().toUcs4();
    // The current word is the range from start up to end, with -1 meaning that no word is open, so
    // no code points are copied while scanning.
    qsizetype start = -1;
    qsizetype length = 0; // characters, a base and its marks counting once
    const auto flush = [&](qsizetype end) {
        if (start >= 0 && length >= 2) {
            const QString piece =
                QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData() + start), end - start);
            // The tests after the lookup mirror those in searchTerms; a change to one must be made
            // in the other.
            if (wanted.contains(piece) && BrainTerms::isLongEnough(piece, length) && !BrainTerms::isStopWord(piece))
                textTerms.insert(piece);
        }
        start = -1;
        length = 0;
    };
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const char32_t codePoint = char32_t(codePoints[i]);
        if (BrainTerms::isTermCharacter(codePoint)) {
            if (start < 0)
                start = i;
            if (!BrainTerms::isMark(codePoint))
                ++length;
        } else {
            flush(i);
        }
    }
    flush(codePoints.size());
    qsizetype found = 0;
    for (const QString &term : questionTerms) {
        if (textTerms.contains(term))
            ++found;
    }
    // The share is of the question's terms, not the text's: three of four found gives 0.75 however
    // long the text is or how often they recur.
    return double(found) / double(questionTerms.size());
}

QList<std::pair<ScoredBrainChunk, QString>> BrainDatabase::scoreCandidates(
    const std::map<qint64, Candidate> &candidates, const std::optional<std::vector<float>> &questionVector)
{
    QList<std::pair<ScoredBrainChunk, QString>> scored;
    scored.reserve(qsizetype(candidates.size()));
    // The map runs in ascending chunk ID, so the result has that order and is not yet ranked by
    // score.
    for (const auto &[chunkID, candidate] : candidates) {
        Q_UNUSED(chunkID);
        // Scoring learns only whether there is a question vector, not its values.
        scored.append({ScoredBrainChunk{candidate.documentID, candidate.chunk,
                                        candidate.combinedScore(questionVector.has_value())},
                       candidate.contentHash});
    }
    return scored;
}

void BrainDatabase::registerConnections(const QList<BrainConnection> &connections)
{
    BrainRegistry::shared().registerConnections(connections);
}

QHash<QString, BrainConnection> BrainDatabase::retainConnections(const QSet<QString> &activeKeys,
                                                                 const QHash<QString, BrainConnection> &registry)
{
    return BrainRegistry::retainConnections(activeKeys, registry);
}
