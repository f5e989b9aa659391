#include "OruMac/Interface/Errand/RememberErrandResult.h"

#include "OruMac/Memory/Store/MemoryStore.h"
#include "OruMac/Memory/Store/MemoryStoreError.h"
#include "OruMac/Memory/Store/NoteTitles.h"
#include "OruMac/Platform/Log.h"

namespace {

// The title tried on the given turn (1 to 9): the errand's title, then it
// numbered. A cut that would end in half of a surrogate pair keeps one unit
// less, or the store would refuse the title for its lone half.
QString titleForTurn(const QString &base, int turn)
{
    if (turn == 1)
        return base;
    qsizetype keep = std::min<qsizetype>(base.size(), 76);
    if (keep > 0 && keep < base.size() && base.at(keep - 1).isHighSurrogate())
        --keep;
    return base.left(keep) + QLatin1Char(' ') + QString::number(turn);
}

} // namespace

RememberedErrandResult rememberErrandResult(const OruTask &task, const QString &result, MemoryStore &store)
{
    const QString base = MemoryTitle::cleaned(task.title).value_or(QStringLiteral("Errand result"));
    const qint64 generation = store.washGeneration();
    for (int turn = 1; turn <= 9; ++turn) {
        const QString title = titleForTurn(base, turn);
        try {
            // Creates only: an existing note is never replaced.
            store.saveNote(title, result, std::optional<QString>{}, generation, false);
            return RememberedErrandResult{title, QString()};
        } catch (const MemoryStoreError &error) {
            if (error.kind() == MemoryStoreError::Case::title && error.problem() == MemoryTitle::Problem::taken)
                continue;
            // The sentence may name a note, so only its case is logged.
            qCWarning(ORU_LOG_MAC("errands")) << "saving an errand result to Memory failed (case"
                                              << int(error.kind()) << "); the person is told why";
            return RememberedErrandResult{std::nullopt, error.description()};
        }
    }
    return RememberedErrandResult{std::nullopt, QStringLiteral("Another note already has this title.")};
}
