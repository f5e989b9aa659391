#include "oru/App/Launch/StoreLegacyMemory.h"

#include "oru/Memory/MemoryMigration.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

std::optional<qint64> StoreLegacyMemory::storedWashGeneration() const
{
    const UserDefaults *defaults = m_store.location().defaults;
    if (!defaults)
        return std::nullopt;
    return defaults->int64Value(QString::fromLatin1(MemoryLocation::kWashGenerationKey));
}

QString StoreLegacyMemory::saveLegacyPiece(const QString &piece, int index, std::optional<qint64> washGeneration)
{
    // No stored generation means no wash ever happened: the store counts
    // from 0 then, and so does the import.
    return MemoryMigration::saveLegacyPiece(piece, index, m_store, washGeneration.value_or(0));
}

std::optional<QString> StoreLegacyMemory::noteText(const QString &title)
{
    if (const std::optional<MemoryNote> note = m_store.withNotes(title))
        return note->text;
    return std::nullopt;
}
