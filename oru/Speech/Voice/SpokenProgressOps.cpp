#include "oru/Speech/Voice/SpokenProgressOps.h"

#include "oru/Chat/FileFence.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Speech/Voice/SpokenGrowth.h"
#include "oru/Speech/Voice/SpokenReadAhead.h"
#include "oru/Speech/Voice/SpokenSentences.h"
#include "oru/Speech/Voice/SpokenText.h"
#include "oru/Speech/Voice/SpokenUnits.h"

#include <algorithm>
#include <vector>

namespace Voice::SpokenProgressOps {

namespace {

// What was read of the unconsumed text: the lines of a code block that opens
// it, and the units they were read from.
class TailReading final : public SpokenReading
{
public:
    // Whether `text` starts with the units read, compared once.
    bool startsOf(QStringView text) const
    {
        return text.size() >= units.size() && text.left(units.size()) == QStringView(units);
    }
    // Keeps the units of `text` up to `to` (those past what was kept).
    void keepUpTo(QStringView text, qsizetype to)
    {
        // One string that grows as the text does: the rest of the answer is
        // made from it when it ends in the block, so that its memory is
        // taken piece by piece while the answer streams, not all at once.
        if (to > units.size())
            units.append(text.mid(units.size(), to - units.size()));
    }

    // The units read; the read-ahead below keeps reading into them.
    SpokenReadAhead::Seen seen() { return {units, epoch}; }
    void forget()
    {
        scan = QuietCode::Scan();
        units.clear();
        unitsGrowth.forget();
        ++epoch;
    }
    // Reads on in the code block at the head of `tail` (the units kept) by
    // about `budget` units, in whole lines, so that the next rescan finds it
    // mostly read. What it reads is checked against the tail before use
    // (quietBody), like everything kept here.
    void readBodyAhead(QStringView tail, qsizetype budget)
    {
        const qsizetype read = scan.read();
        const qsizetype lf = tail.left(std::min(tail.size(), read + budget)).lastIndexOf(u'\n');
        if (lf >= read)
            scan.advance(tail.left(lf + 1));
    }

    QuietCode::Scan scan;
    QString units;
    quint64 epoch = 0; // counts the times the units were forgotten
    // The long tail read ahead while it waits for its rescan.
    SpokenReadAhead ahead;
    // Room made ahead for the buffer and for the units kept.
    GrowthAhead bufferGrowth;
    GrowthAhead unitsGrowth;
};

TailReading &tailReading(SpokenProgress &progress)
{
    auto *reading = dynamic_cast<TailReading *>(progress.reading.reading.get());
    if (!reading) {
        progress.reading.reading = std::make_unique<TailReading>();
        reading = static_cast<TailReading *>(progress.reading.reading.get());
    }
    return *reading;
}

// A long unconsumed tail waits until a quarter of it is new; meanwhile each
// piece reads it ahead by about this many units (six pieces' worth).
constexpr qsizetype kReadAheadBudget = 256;

// The speakable form of a piece with its count, from the piece alone and the
// code body at its head that QuietCode::find gives.
VoiceServices::CountedPiece countedAlone(const QString &piece, bool midLine, const std::optional<QuietCode::Body> &body)
{
    if (body) {
        SpokenScan::Counted spoken = SpokenScan::speakableTextAroundCounted(piece, midLine, *body);
        return {std::move(spoken.text), spoken.marks};
    }
    VoiceServices::CountedPiece out{SpokenScan::speakableTextAsWritten(piece, midLine), 0};
    out.marks = SpokenScan::speakableMarks(out.text);
    return out;
}

} // namespace

std::optional<QuietCode::Body> quietBody(SpokenProgress &progress, QStringView text)
{
    if (progress.midLine)
        return std::nullopt;
    TailReading *reading = &tailReading(progress);
    // Only the units read before are compared, once: a text that does not
    // start with them (another piece, compacted or replaced) is read anew.
    if (!reading->startsOf(text))
        reading->forget();
    const std::optional<QuietCode::Body> body = reading->scan.advance(text);
    reading->keepUpTo(text, reading->scan.read());
    if (!body || body->length() < QuietCode::kWorthStandingIn)
        return std::nullopt;
    return body;
}

std::optional<qsizetype> takeReady(SpokenProgress &progress)
{
    if (progress.taken < progress.found.size())
        return progress.found[progress.taken++];
    const qsizetype total = progress.buffer.size();
    const qsizetype unconsumed = total - progress.start;
    const qsizetype arrived = total - progress.scanned;
    if (arrived <= 0)
        return std::nullopt;
    // Once for each piece that arrived, before any view of the buffer is made.
    tailReading(progress).bufferGrowth.step(progress.buffer);
    const QStringView tail = QStringView(progress.buffer).mid(progress.start);
    // A long tail without sentence ends (a code listing) is not rescanned for
    // every small piece, which keeps a long answer linear. It is read ahead
    // instead, so that the rescan, when it comes, has little left to do.
    if (unconsumed > kRescanTail && unconsumed > 4 * arrived) {
        TailReading &reading = tailReading(progress);
        // Reading starts afresh: the units kept must be the tail's own.
        if (!reading.ahead.serves(progress, tail, reading.seen(), false) && !reading.startsOf(tail))
            reading.forget();
        reading.ahead.advance(
            progress, tail, reading.seen(), [&] { return quietBody(progress, tail); }, kReadAheadBudget, countedAlone);
        if (!progress.midLine)
            reading.readBodyAhead(tail, kReadAheadBudget);
        reading.unitsGrowth.step(reading.units);
        return std::nullopt;
    }
    progress.scanned = total;
    progress.found.clear();
    // The scan goes over the whole unconsumed tail, but a code block at its
    // head is read only once, however often the tail is scanned again, and
    // what was read ahead of it is not read again.
    TailReading &reading = tailReading(progress);
    std::optional<QList<qsizetype>> ends = reading.ahead.ends(progress, tail, reading.seen());
    if (!ends) {
        const std::optional<QuietCode::Body> body = quietBody(progress, tail);
        ends = body ? SpokenSentences::endsAround(tail, progress.midLine, *body)
                    : SpokenSentences::endsAsWritten(tail, progress.midLine);
    }
    for (const qsizetype end : *ends)
        progress.found.append(end + progress.start);
    if (progress.found.isEmpty()) {
        progress.taken = 0;
        return std::nullopt;
    }
    progress.taken = 1;
    return progress.found.first();
}

void compact(SpokenProgress &progress)
{
    const qsizetype start = progress.start;
    if (start < kCompactPrefix || progress.buffer.size() > 2 * start)
        return;
    progress.buffer.remove(0, start);
    QList<qint64> rest;
    for (qsizetype i = progress.taken; i < progress.found.size(); ++i)
        rest.append(progress.found[i] - start);
    progress.found = rest;
    progress.taken = 0;
    progress.scanned = std::max<qsizetype>(0, progress.scanned - start);
    progress.start = 0;
}

namespace {

bool mayHoldMarker(QStringView text)
{
    // Every memory marker begins so.
    return text.contains(QStringView(u"<<<O"));
}

// The rest of the buffer in speakable form with its count, when what the
// scans read of it shows that it needs no repair and holds no memory block:
// then only the units around the code body at its head are looked at.
std::optional<VoiceServices::CountedPiece> flushAroundBody(SpokenProgress &progress, const QString &rest)
{
    if (progress.insideFile)
        return std::nullopt;
    const std::optional<QuietCode::Body> body = quietBody(progress, rest);
    // The body holds no "<<<" and begins and ends at line starts, so no
    // marker and no surrogate pair can reach into it from either side.
    if (!body || body->loneSurrogate)
        return std::nullopt;
    const QStringView head = QStringView(rest).left(body->from);
    const QStringView after = QStringView(rest).mid(body->to);
    if (hasLoneSurrogate(head) || hasLoneSurrogate(after) || mayHoldMarker(head) || mayHoldMarker(after))
        return std::nullopt;
    // With no marker opener anywhere, the marker strip gives the rest as it is.
    auto *reading = static_cast<TailReading *>(progress.reading.reading.get());
    SpokenScan::Counted spoken = SpokenScan::speakableTextAroundCounted(rest, progress.midLine, *body, &reading->units);
    return VoiceServices::CountedPiece{std::move(spoken.text), spoken.marks};
}

} // namespace

std::optional<QString> flushRemainder(SpokenProgress &progress)
{
    // The rest is read where it lies unless it needs repair; the buffer is
    // left alone until the speakable text is made.
    const QStringView tail = QStringView(progress.buffer).mid(progress.start);
    QString spoken;
    qint64 marks = 0;
    const QString unrepaired = QString::fromRawData(tail.data(), tail.size());
    if (std::optional<VoiceServices::CountedPiece> around = flushAroundBody(progress, unrepaired)) {
        spoken = std::move(around->text);
        marks = around->marks;
    } else {
        const QString rest = hasLoneSurrogate(tail) ? repairedUtf16(tail) : unrepaired;
        const QString stripped = MemoryMarkers::MemoryBlock::strippingBlocksInsideFile(rest, progress.insideFile);
        VoiceServices::CountedPiece counted = countedSpeakablePiece(progress, stripped);
        spoken = std::move(counted.text);
        marks = counted.marks;
    }
    // Nothing made of the rest may share the buffer's units, which go now.
    spoken.detach();
    progress.spokenMarks += marks;
    progress.buffer.clear();
    progress.reading.reading.reset();
    progress.found.clear();
    progress.start = 0;
    progress.taken = 0;
    progress.scanned = 0;
    progress.midLine = false;
    if (spoken.isEmpty())
        return std::nullopt;
    return spoken;
}

namespace {

bool isLetterOrNumberOrLayout(char32_t s)
{
    return isWordScalar(s) || s == u'\t' || s == u'\n' || s == u' ';
}

} // namespace

QString speakablePiece(SpokenProgress &progress, const QString &piece)
{
    if (const std::optional<QuietCode::Body> body = quietBody(progress, piece))
        return SpokenScan::speakableTextAround(piece, progress.midLine, *body);
    return SpokenScan::speakableTextAsWritten(piece, progress.midLine);
}

VoiceServices::CountedPiece countedSpeakablePiece(SpokenProgress &progress, const QString &piece)
{
    if (const std::optional<QuietCode::Body> body = quietBody(progress, piece)) {
        SpokenScan::Counted spoken = SpokenScan::speakableTextAroundCounted(piece, progress.midLine, *body);
        return {std::move(spoken.text), spoken.marks};
    }
    VoiceServices::CountedPiece out{SpokenScan::speakableTextAsWritten(piece, progress.midLine), 0};
    out.marks = SpokenScan::speakableMarks(out.text);
    return out;
}

void rebase(const QString &text, SpokenProgress &progress)
{
    const QString spoken = SpokenScan::speakableText(MemoryMarkers::MemoryBlock::strippingBlocks(text), false);
    qsizetype p = 0;
    qint64 counted = 0;
    while (counted < progress.spokenMarks && p < spoken.size()) {
        qsizetype length = 1;
        if (isWordScalar(scalarAt(spoken, p, &length)))
            ++counted;
        p += length;
    }
    // The punctuation that closed the last spoken sentence was said with it.
    if (counted > 0) {
        while (p < spoken.size()) {
            qsizetype length = 1;
            if (isLetterOrNumberOrLayout(scalarAt(spoken, p, &length)))
                break;
            p += length;
        }
    }
    progress.buffer = spoken.mid(p);
    progress.reading.reading.reset();
    progress.start = 0;
    progress.taken = 0;
    progress.scanned = 0;
    progress.found.clear();
    progress.midLine = p > 0 && scalarBefore(spoken, p) != u'\n';
    progress.fileFence = FileFenceStream();
    progress.insideFile = progress.fileFence.feed(QStringView(spoken).left(p));
}

QStringList feed(const QString &text, SpokenProgress &progress)
{
    progress.buffer.append(text);
    QStringList sentences;
    while (const std::optional<QString> spoken = SpokenPieces::takeNext(progress)) {
        if (!spoken->isEmpty())
            sentences.append(*spoken);
    }
    return sentences;
}

std::optional<VoiceServices::MadePiece> madePiece(SpokenProgress &progress, QStringView piece)
{
    auto *reading = dynamic_cast<TailReading *>(progress.reading.reading.get());
    if (!reading)
        return std::nullopt;
    return reading->ahead.take(progress, piece);
}

qint64 speakableCharacterCount(const QString &text)
{
    return SpokenScan::speakableMarks(text);
}

} // namespace Voice::SpokenProgressOps
