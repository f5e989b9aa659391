/*
 * Decides what the capsule says for each phase of an errand and prepares texts for display. The
 * phase and mark tables serve both directions of the raw-text conversion, and the JSON and hash
 * functions go through them, so they must name each enum value once. The phase tests divide the
 * phases into live, paused and finished. Nothing here keeps state between calls.
 */
#include "oru/Errands/Presence/ErrandCapsule.h"

#include "oru/Errands/Runtime/TaskRunner.h"

#include <QTextBoundaryFinder>

#include <array>
#include <utility>

namespace ErrandCapsule {

namespace {

// A phase added to the enum needs a row here and a larger array size. Without a row toRaw gives an
// empty text, which phaseFromRaw does not recognise.
constexpr std::array<std::pair<Phase, const char *>, 7> kPhases = {{
    {Phase::working, "working"},
    {Phase::approving, "approving"},
    {Phase::waiting, "waiting"},
    {Phase::paused, "paused"},
    {Phase::done, "done"},
    {Phase::stopped, "stopped"},
    {Phase::failed, "failed"},
}};

constexpr std::array<std::pair<Mark, const char *>, 6> kMarks = {{
    {Mark::working, "working"},
    {Mark::needs, "needs"},
    {Mark::paused, "paused"},
    {Mark::done, "done"},
    {Mark::failed, "failed"},
    {Mark::stopped, "stopped"},
}};

template<typename Enum, std::size_t N>
QString rawOf(const std::array<std::pair<Enum, const char *>, N> &table, Enum value)
{
    for (const auto &[each, raw] : table) {
        if (each == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

// The match is exact and case-sensitive: "Done" or an empty text gives none.
template<typename Enum, std::size_t N>
std::optional<Enum> valueOf(const std::array<std::pair<Enum, const char *>, N> &table, const QString &raw)
{
    for (const auto &[each, text] : table) {
        if (raw == QLatin1String(text))
            return each;
    }
    return std::nullopt;
}

// The runner's stop notes and how they read outside the errand.
constexpr std::array<std::pair<const char *, const char16_t *>, 2> kThirdPerson = {{
    {TaskRunner::kStepLimitNote, u"Oru stopped this errand at its step limit."},
    {TaskRunner::kRepeatNote, u"Oru kept repeating a step, so it stopped."},
}};

// Bytes, not UTF-16 units: U+00E9 takes 2 bytes and an emoji such as U+1F600 takes 4.
qsizetype utf8Length(QStringView text)
{
    return text.toUtf8().size();
}

} // namespace

QString toRaw(Phase phase)
{
    return rawOf(kPhases, phase);
}

std::optional<Phase> phaseFromRaw(const QString &raw)
{
    return valueOf(kPhases, raw);
}

// Paused is neither live nor finished, so a phase that is not live has not necessarily ended.
bool isLive(Phase phase)
{
    return phase == Phase::working || needsPerson(phase);
}

bool needsPerson(Phase phase)
{
    return phase == Phase::approving || phase == Phase::waiting;
}

bool isFinished(Phase phase)
{
    return phase == Phase::done || phase == Phase::stopped || phase == Phase::failed;
}

QString toRaw(Mark mark)
{
    return rawOf(kMarks, mark);
}

std::optional<Mark> markFromRaw(const QString &raw)
{
    return valueOf(kMarks, raw);
}

int pickTier(Phase phase)
{
    if (needsPerson(phase))
        return 0;
    if (phase == Phase::working)
        return 1;
    if (phase == Phase::paused)
        return 2;
    // Done, stopped and failed share the last tier.
    return 3;
}

Json::Value Shown::toJson() const
{
    Json::Value value = Json::Value::object();
    value["title"] = Json::fromQString(title);
    value["line"] = Json::fromQString(line);
    value["mark"] = Json::fromQString(toRaw(mark));
    value["stop"] = stop;
    value["close"] = close;
    value["clockRuns"] = clockRuns;
    return value;
}

Shown Shown::fromJson(const Json::Value &value)
{
    Shown shown;
    shown.title = Json::reqString(value, "title");
    shown.line = Json::reqString(value, "line");
    const QString mark = Json::reqString(value, "mark");
    const std::optional<Mark> known = markFromRaw(mark);
    // An unknown mark is refused rather than replaced by a default.
    if (!known)
        throw Json::TypeError("mark", "not a capsule mark");
    shown.mark = *known;
    shown.stop = Json::reqBool(value, "stop");
    shown.close = Json::reqBool(value, "close");
    shown.clockRuns = Json::reqBool(value, "clockRuns");
    return shown;
}

size_t qHash(const Shown &shown, size_t seed)
{
    return qHashMulti(seed, shown.title, shown.line, shown.mark, shown.stop, shown.close, shown.clockRuns);
}

size_t qHash(Phase phase, size_t seed)
{
    return ::qHash(toRaw(phase), seed);
}

size_t qHash(Mark mark, size_t seed)
{
    return ::qHash(toRaw(mark), seed);
}

Line line(Phase phase, const std::optional<QString> &stepText)
{
    switch (phase) {
    case Phase::working: {
        // Missing, empty and all-space step texts all fall back to kThinking.
        const QString trimmed = stepText.value_or(QString()).trimmed();
        return {trimmed.isEmpty() ? QString::fromUtf16(kThinking) : trimmed, Mark::working};
    }
    case Phase::approving:
        return {QStringLiteral("Needs your OK"), Mark::needs};
    case Phase::waiting:
        return {QStringLiteral("Needs your answer"), Mark::needs};
    case Phase::paused:
        return {QStringLiteral("Paused. Open O.ru to continue."), Mark::paused};
    case Phase::done:
        return {QStringLiteral("Done"), Mark::done};
    case Phase::stopped:
        return {QStringLiteral("Stopped"), Mark::stopped};
    case Phase::failed:
        return {QStringLiteral("Failed"), Mark::failed};
    }
    // Reached by a value that has no case above. With no default label in the switch, compilers
    // can warn of a phase left out.
    return {QStringLiteral("Failed"), Mark::failed};
}

// Swaps one unit for one space, so the length stays the same: a carriage return with a line feed
// becomes two spaces.
QString blankControls(const QString &text)
{
    QString blanked = text;
    for (QChar &unit : blanked) {
        // Every control character lies in the basic plane, so a surrogate is never one.
        if (unit.category() == QChar::Other_Control)
            unit = u' ';
    }
    return blanked;
}

// Measures after the blanking, since a control such as U+0085 shrinks from 2 bytes to 1. A
// shortened text is at most kCleanCutBytes plus the 3 bytes of the ellipsis.
QString clean(const QString &text)
{
    const QString blanked = blankControls(text);
    if (utf8Length(blanked) <= kCleanLimitBytes)
        return blanked;
    // Whole characters only, so an emoji or an accented letter is never split.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, blanked);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    // kept is a position in UTF-16 units and bytes a size in UTF-8, so they advance differently:
    // U+1F600 adds 2 to kept and 4 to bytes. A character that exactly fills the budget stays. If
    // the first one is already too large, only the ellipsis is returned.
    for (qsizetype end = characters.toNextBoundary(); end >= 0; end = characters.toNextBoundary()) {
        const qsizetype characterBytes = utf8Length(QStringView(blanked).mid(kept, end - kept));
        if (bytes + characterBytes > kCleanCutBytes)
            break;
        bytes += characterBytes;
        kept = end;
    }
    return blanked.left(kept) + QChar(0x2026);
}

// Only a text equal to a whole note is exchanged; one that merely contains a note comes back
// unchanged.
QString thirdPersonNote(const QString &text)
{
    for (const auto &[firstPerson, thirdPerson] : kThirdPerson) {
        if (text == QLatin1String(firstPerson))
            return QString::fromUtf16(thirdPerson);
    }
    return text;
}

} // namespace ErrandCapsule
