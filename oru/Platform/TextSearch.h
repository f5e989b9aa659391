#pragma once
// Local text scoring on the app's one tokenizer (SearchWords): the query
// terms and keys of a question and the score of a titled text against it.
// Memory's note search and the chat index's recall both rank with it, so it
// lives below them.
//
// Everything here is a pure function of its arguments, may run on any thread
// and never throws. Strings that compare, key a map or sit in a set are
// compared by their canonical composition (NFC), so two spellings a person
// cannot tell apart match. Sizes count UTF-16 units (QString::size()); word
// lengths count Unicode scalars.
#include "oru/Platform/SearchWords.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace TextSearch {

// A titled text to score: a note, or a chat row in recall.
struct Document
{
    QString title;
    QString text;
    QDateTime modified;

    bool operator==(const Document &other) const = default;
};

// How a document answers a question. `score` is always above 0. `named`: the
// question names the document by its title. `strong`: named, or at least two
// question terms occur in the body.
struct Hit
{
    QString title;
    double score = 0;
    bool named = false;
    bool strong = false;

    bool operator==(const Hit &other) const = default;
};

// The words that carry no meaning of their own in a question (45 of them),
// built once on first use.
const QSet<QString> &stopWords();

// The words of a text, in order and with repeats (oru/Platform/SearchWords.h).
using SearchWords::words;

// The question's words of at least 2 scalars that are not stop words.
QSet<QString> terms(QStringView question);

// terms() plus every run of 2 to 4 consecutive words (stop words and
// one-scalar words included) joined with nothing between, when the joined run
// has at least 3 scalars.
QSet<QString> keys(QStringView question);

// Every run of 1 to 4 consecutive words joined with nothing between (single
// words included, whatever their length).
QSet<QString> wordRuns(const QStringList &words);

// True when some form of a title (all its words joined, or a run of two or
// more consecutive words joined) of at least 3 scalars is in `keys`.
bool titleFormIn(const QStringList &titleWords, const QSet<QString> &keys);

// The hit a document makes for the given query terms and query keys, or
// nothing when it scores 0.
std::optional<Hit> score(const Document &document, const QSet<QString> &terms, const QSet<QString> &keys);

// Every document the question hits with its position in `documents`, best
// first: higher score, then newer `modified`, then earlier position.
QList<std::pair<qsizetype, Hit>> hits(QStringView question, const QList<Document> &documents);

// hits() without the positions.
QList<Hit> search(QStringView question, const QList<Document> &documents);

// The text in canonical composition (NFC); the same object when it already is.
QString composed(const QString &text);
QSet<QString> composedSet(const QSet<QString> &strings);

// The longest prefix of `text` made of whole Unicode scalars whose UTF-16
// length is at most `limit`. A scalar outside the Basic Multilingual Plane
// counts 2 and is kept whole or not at all; a surrogate without its partner
// counts 1. The cut may still split a character made of several scalars
// (a letter and its combining mark). A limit of 0 or less gives "".
QString prefixUTF16Units(const QString &text, qsizetype limit);

} // namespace TextSearch
