#pragma once
// What a voice reads aloud of speakable text: fenced code, table rows and
// horizontal rules are dropped, list bullets and the Markdown marks
// # > * _ ` ~ go, whitespace collapses, and long texts are cut into parts
// small enough for one speech request.
//
// A value remembers, between the chunks of one streamed text, whether the
// text is inside a fenced code block; a text spoken on its own takes a fresh
// value. Splitting and trimming walk characters (grapheme clusters); limits
// count UTF-16 units.
#include <QString>
#include <QStringList>

namespace Voice {

struct StreamedSpeechText
{
    bool insideFence = false;

    // A text of at most this many units is always one part.
    static constexpr qsizetype kSinglePart = 800;
    // The part size of a speech request.
    static constexpr qsizetype kPartLimit = 250;

    // plainText cut by chunks (limit 250), parts without letters or digits dropped.
    QStringList parts(const QString &text);
    // The text on one line with code, rules, table rows, bullets and marks gone.
    QString plainText(const QString &text);

    // Parts gathering whole sentences, each finished once it reaches half
    // the limit; a text of at most 800 units stays whole.
    static QStringList chunks(const QString &text, qsizetype limit);
    // Pieces of at most `limit` units, cut between words, a word longer than
    // the limit cut between characters.
    static QStringList wrapWords(const QString &text, qsizetype limit);
    // The line-keeping form an errand's speak tool reads: note-marker blocks
    // stripped, made speakable, code and table rows dropped, marks removed.
    static QString plainLines(const QString &text);

    // 0: no fence; 1: opens or closes; 2: opens and closes on one line.
    static int fenceKind(const QString &line);
    static bool isRuleOrTableRow(const QString &line);
};

} // namespace Voice
