#pragma once
// The answer text before it is drawn, and where its links lead.
//
//  - Text preparation: on compact width, tables wider than three columns are
//    reflowed into lists; then numbered citations such as "[2]" become links
//    "[²](oru-cite:2)". Citations inside code (whatever the Markdown parser
//    draws as code: fenced and indented blocks, code spans), link
//    destinations and autolinks stay as written.
//  - Link routing: a citation link opens the address of the answer's source
//    with that number; any other link opens only when its scheme is http,
//    https or mailto. Everything else does nothing.
//  - Image providers: the view's own loading draws remote images only from
//    absolute https addresses; OfflineMarkdownImages draws none at all.
#include "oru/Chat/MarkdownParse.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <exception>
#include <optional>

// One numbered web source of an answer (only its number and address matter here).
struct CitationSource
{
    int n = 0;
    QString url;
    bool operator==(const CitationSource &) const = default;
};

namespace MarkdownAnswerText {

inline constexpr const char *kCitationScheme = "oru-cite";
inline constexpr int kCompactColumnLimit = 3;

// "0"->"⁰" ... "9"->"⁹"; any other character is left out.
QString superscriptDigits(QStringView digits);
// \[\d{1,2}(?:\s*,\s*\d{1,2})*\](?!\()  (built once, shared)
const QRegularExpression &citationPattern();
// Where a citation is in a text: [begin, end).
struct CitationSpan
{
    qsizetype begin;
    qsizetype end;
    bool operator==(const CitationSpan &) const = default;
};
// The first citation at or after `from`, where citationPattern() finds it,
// read by hand: answers are linked while the launch reopens a conversation,
// where the pattern had the expression library compile and run.
std::optional<CitationSpan> nextCitation(QStringView text, qsizetype from = 0);
// The links of one citation match: "[1, 12]" -> "[¹](oru-cite:1) [¹²](oru-cite:12)".
QString citationLinks(QStringView match);
// Links the citations of one line (taken alone) outside code, link destinations and autolinks.
QString linkCitationsLine(const QString &line);
// Links the citations of a text, line by line, leaving its code alone.
QString linkCitations(const QString &text);
// Line ends normalised to "\n", wide tables reflowed on compact width, citations linked.
QString prepare(const QString &prose, bool compact);

// prepare() for a text that changes a little at a time (a streaming answer):
// the prepared text above the last block boundary that nothing below can
// change is kept, and only the rest is prepared again. The result always
// equals prepare().
class Preparer
{
public:
    // `kept`: how many leading characters of `prose` are known to be those of
    // the prose given last (-1: not known, they are compared).
    // A streamed text grows in place when nothing else holds the prepared
    // text (prepared()) meanwhile; otherwise it is copied first.
    QString update(const QString &prose, bool compact, qsizetype kept = -1);
    // The prepared text of the last update.
    const QString &prepared() const { return m_prepared; }
    // Leading characters of the prepared text the last update left as they were.
    qsizetype reusedChars() const { return m_reused; }
    // Characters of the text (line ends normalised) the last update prepared.
    qsizetype preparedChars() const { return m_preparedChars; }
    // The Markdown document the last update parsed, when it is that of the
    // prepared text from `*from` on (the part it prepared came out as it
    // went in: no citation linked, no table reflowed); none otherwise, or
    // once taken. A reader of the prepared text from there need not parse it.
    MarkdownParse::NodePtr takeParsedTail(qsizetype *from);
    void clear();

private:
    // A place where preparation may resume: an offset in the text and the
    // offset where the same place falls in the prepared text.
    struct Cut
    {
        qsizetype prose = 0;
        qsizetype prepared = 0;
    };
    // The last cut whose line, with its line end, lies within the first
    // `shared` characters the new text has in common with the last one.
    qsizetype resumeAt(qsizetype shared) const;
    QString prepareTail(const QString &tail, bool compact, const Cut &from);

    MarkdownParse::NodePtr m_parsedTail; // see takeParsedTail
    qsizetype m_parsedTailFrom = 0;
    QString m_prose; // line ends normalised
    bool m_proseAsGiven = false; // the prose given had no carriage return: m_prose is it
    QString m_prepared;
    QList<Cut> m_cuts; // ascending
    bool m_compact = false;
    bool m_valid = false;
    bool m_heldDefinitions = true; // m_prose may hold a reference definition
    qsizetype m_reused = 0;
    qsizetype m_preparedChars = 0;
};

// The citation number of an "oru-cite" link; none for any other link.
std::optional<int> citationNumber(const QString &href);

} // namespace MarkdownAnswerText

// Whether an address may be opened from an answer: absolute http or https
// with a host, or mailto.
bool isOpenableAnswerUrl(const QUrl &url);

// Where an activated link in an answer leads: the address to open, or none
// (the link is handled and nothing happens).
std::optional<QUrl> routeAnswerLink(const QString &href, const QList<CitationSource> &sources);

// ---------------------------------------------------------------- images

class MarkdownInlineImageProvider
{
public:
    virtual ~MarkdownInlineImageProvider() = default;
    // The address to draw an inline image from; throws to refuse it.
    virtual QUrl inlineImage(const QString &source) const = 0;
};

class MarkdownBlockImageProvider
{
public:
    virtual ~MarkdownBlockImageProvider() = default;
    // The address to draw a block image from; empty draws nothing.
    virtual QUrl blockImage(const QString &source) const = 0;
};

// The view's own image loading: absolute https addresses only (no relative
// addresses, no plain http, no local files or data).
QUrl answerViewImageAddress(const QString &source);

class MarkdownViewImages : public MarkdownInlineImageProvider, public MarkdownBlockImageProvider
{
public:
    QUrl inlineImage(const QString &source) const override { return answerViewImageAddress(source); }
    QUrl blockImage(const QString &source) const override { return answerViewImageAddress(source); }
};

namespace OfflineMarkdownImages {

class Inline : public MarkdownInlineImageProvider
{
public:
    struct Refused : std::exception
    {
        const char *what() const noexcept override { return "inline image refused"; }
    };
    QUrl inlineImage(const QString &source) const override;
};

class Block : public MarkdownBlockImageProvider
{
public:
    QUrl blockImage(const QString &) const override { return QUrl(); }
};

} // namespace OfflineMarkdownImages
