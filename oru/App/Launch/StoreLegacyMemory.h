/*
 * Adapts a MemoryStore to the interface migrate works through, passing each call on to it; only a
 * reference is held, so the store must outlive this object.
 */
#pragma once
// The old-note import writing into the real notes store.
#include "oru/App/Launch/LegacyMemoryImport.h"

class MemoryStore;

class StoreLegacyMemory : public LegacyMemoryTarget
{
public:
    explicit StoreLegacyMemory(MemoryStore &store) : m_store(store) {}

    std::optional<qint64> storedWashGeneration() const override;
    QString saveLegacyPiece(const QString &piece, int index, std::optional<qint64> washGeneration) override;
    std::optional<QString> noteText(const QString &title) override;

private:
    MemoryStore &m_store;
};
