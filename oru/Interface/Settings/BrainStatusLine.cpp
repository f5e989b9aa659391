/*
 * Turns a folder's last index status and its enabled switch into the texts, symbol and progress
 * the pane shows. The work goes in three steps on one line object: the lead is chosen first, then
 * the facts are added, then the notes. A missing status ends it after the lead, and a waiting
 * folder skips the facts but keeps its notes. The result is a plain value, flattened by
 * toVariant() for QML.
 */
#include "oru/Interface/Settings/BrainStatusLine.h"

#include <QLocale>
#include <QVariantList>

namespace {

// The pattern needs a %1 for the number: "%1 links" with 7 gives "7 links".
QString counted(const char *pattern, qint64 n) { return QString::fromUtf8(pattern).arg(n); }

// The order of the checks decides the lead. A switched-off folder reads "Paused" whatever its
// status says, even when none has arrived, and only an enabled folder without a status reads
// "Checking…".
void chooseLead(BrainStatusLine &line, const std::optional<BrainIndexStatus> &status, bool enabled)
{
    if (!enabled) {
        line.lead = QStringLiteral("Paused");
        line.symbol = QStringLiteral("pause.circle");
        return;
    }
    if (!status) {
        line.lead = QStringLiteral("Checking\u2026");
        line.symbol = QStringLiteral("clock");
        return;
    }
    switch (status->phase) {
    case BrainIndexStatus::Phase::indexing:
        // Audio takes the bar whenever there are recordings to count, even if document totals are
        // set too. With 3 of 12 files done the progress is 0.25. Testing the total for more than
        // zero also keeps the division from dividing by zero.
        if (status->audioTotal > 0) {
            line.progress = double(status->audioCompleted) / double(status->audioTotal);
            line.lead = QStringLiteral("Transcribing audio: %1 of %2 files")
                            .arg(status->audioCompleted)
                            .arg(status->audioTotal);
        } else if (status->totalDocuments > 0) {
            line.progress = double(status->completedDocuments) / double(status->totalDocuments);
            line.lead = QStringLiteral("Learning %1 of %2\u2026").arg(status->completedDocuments).arg(status->totalDocuments);
        } else {
            // With neither total known there is no fraction to show, so progress stays at -1 and
            // the spinner stands in. The symbol stays empty in all three indexing cases.
            line.spinner = true;
            line.lead = QStringLiteral("Learning what changed\u2026");
        }
        return;
    case BrainIndexStatus::Phase::waiting:
        line.lead = QStringLiteral("Waiting to learn");
        line.symbol = QStringLiteral("clock");
        return;
    case BrainIndexStatus::Phase::unavailable:
        line.lead = QStringLiteral("Folder unavailable");
        line.symbol = QStringLiteral("exclamationmark.triangle");
        return;
    case BrainIndexStatus::Phase::failed:
        line.lead = QStringLiteral("Index needs attention");
        line.symbol = QStringLiteral("exclamationmark.triangle");
        return;
    case BrainIndexStatus::Phase::ready:
        line.lead = QStringLiteral("Ready and up to date");
        line.symbol = QStringLiteral("checkmark.circle");
        return;
    }
}

void addFacts(BrainStatusLine &line, const BrainIndexStatus &status)
{
    // The document and link counts are listed even at zero; the repository, size and date appear
    // only when there is something to tell.
    line.items << BrainStatusLine::Item{counted("%1 documents", status.documentCount), {}};
    line.items << BrainStatusLine::Item{counted("%1 links", status.linkCount), {}};
    if (status.repository) {
        // The branch is optional within a repository, and without one the item reads just
        // "Repository".
        const auto &branch = status.repository->branch;
        line.items << BrainStatusLine::Item{
            branch ? QStringLiteral("Repository \u00B7 ") + *branch : QStringLiteral("Repository"),
            QStringLiteral("This folder is a git repository. O.ru follows its ignore rules and reads the branch name "
                           "from HEAD.")};
    }
    if (status.indexByteCount >= 1)
        line.items << BrainStatusLine::Item{
            BrainStatusLine::bytes(status.indexByteCount),
            QStringLiteral("Private space used by O.ru for this folder. Your original files are never copied.")};
    if (status.lastIndexed)
        line.items << BrainStatusLine::Item{QStringLiteral("Updated ") + BrainStatusLine::updated(*status.lastIndexed),
                                            {}};
}

void addNotes(BrainStatusLine &line, const BrainIndexStatus &status)
{
    // These notes are independent and can add up, in this fixed order. The two waits for cooling
    // and charging are the ones without the alert colour, since they report a delay; the others
    // report something left out, a failure or the index's own message.
    if (status.oversizedDocumentCount > 0)
        line.notes << BrainStatusLine::Note{counted("%1 files over 64 MiB were left out.", status.oversizedDocumentCount),
                                            true};
    if (status.audioDeferred == BrainAudioPressure::thermal)
        line.notes << BrainStatusLine::Note{QStringLiteral("Transcription waits for this computer to cool."), false};
    if (status.audioDeferred == BrainAudioPressure::battery)
        line.notes << BrainStatusLine::Note{QStringLiteral("Transcription waits for this computer to charge."), false};
    if (status.audioEngineFailed)
        line.notes << BrainStatusLine::Note{
            QStringLiteral("Audio transcription stopped: the local model could not run. Check it in Settings > "
                           "Dictation, then refresh this folder."),
            true};
    if (status.longMediaCount > 0)
        line.notes << BrainStatusLine::Note{
            counted("%1 recordings longer than four hours were left out.", status.longMediaCount), true};
    if (status.unreadableDocumentCount > 0)
        line.notes << BrainStatusLine::Note{
            counted("%1 files had no readable text (empty notes count too).", status.unreadableDocumentCount), true};
    if (status.message)
        line.notes << BrainStatusLine::Note{*status.message, true};
}

} // namespace

BrainStatusLine BrainStatusLine::of(const std::optional<BrainIndexStatus> &status, bool enabled)
{
    BrainStatusLine line;
    chooseLead(line, status, enabled);
    // Nothing below can be read without a status, so the line keeps its lead and has no items,
    // notes or alert.
    if (!status)
        return line;
    // The alert colour comes from the phase alone; the enabled switch plays no part in it.
    line.alert = status->phase == BrainIndexStatus::Phase::failed
        || status->phase == BrainIndexStatus::Phase::unavailable;
    // While the folder waits to be learned its counts are withheld, but notes such as a deferred
    // transcription still show.
    if (status->phase != BrainIndexStatus::Phase::waiting)
        addFacts(line, *status);
    addNotes(line, *status);
    return line;
}

QVariantMap BrainStatusLine::toVariant() const
{
    // Items and notes become lists of maps because QML reaches the fields by these key names;
    // renaming a key here breaks the binding there. Progress is passed as it is, so QML also sees
    // the -1 that means no bar.
    QVariantList itemList;
    for (const Item &item : items)
        itemList << QVariantMap{{QStringLiteral("text"), item.text}, {QStringLiteral("help"), item.help}};
    QVariantList noteList;
    for (const Note &note : notes)
        noteList << QVariantMap{{QStringLiteral("text"), note.text}, {QStringLiteral("alert"), note.alert}};
    return {{QStringLiteral("lead"), lead},       {QStringLiteral("symbol"), symbol},
            {QStringLiteral("progress"), progress}, {QStringLiteral("spinner"), spinner},
            {QStringLiteral("alert"), alert},     {QStringLiteral("items"), itemList},
            {QStringLiteral("notes"), noteList}};
}

QString BrainStatusLine::bytes(qint64 count)
{
    // The SI format counts in thousands, not in 1024s: 1,200,000 bytes come out as "1.2 MB" in an
    // English locale.
    return QLocale().formattedDataSize(count, 1, QLocale::DataSizeSIFormat);
}

QString BrainStatusLine::updated(const QDateTime &when)
{
    // Converted first, so the day can shift: 23:30 UTC is shown as 01:30 of the next day on a
    // computer two hours ahead.
    return QLocale().toString(when.toLocalTime(), QLocale::ShortFormat);
}
