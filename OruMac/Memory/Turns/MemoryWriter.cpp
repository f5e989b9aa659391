// Not built yet: the memory writer lands with its own change.
#include "OruMac/Memory/Turns/MemoryWriter.h"

#include <stdexcept>

bool suggestionApprovalMatches(const SuggestionApproval &, const MemoryWrite &, const std::optional<QString> &)
{
    // Throwing instead of returning false keeps a caller from reading the result as a mismatched
    // approval.
    throw std::logic_error("memory writer not built");
}

namespace MemoryWriter {
Decision decide(const QString &, const QString &, const std::optional<QString> &, const QList<RodeNote> &)
{
    throw std::logic_error("memory writer not built");
}
// Both arguments are taken by value and moved in, so the step owns them. `identity` is only stored
// here, not called, and whatever it captures by reference must outlive the step. Title, folder and
// settled result start empty.
WriteStep::WriteStep(SettleInputs inputs, std::function<QString()> identity)
    : m_inputs(std::move(inputs)), m_identity(std::move(identity))
{
}
// Throws before a title or folder is recorded, so resolvedTitle() and observedFolder() stay empty.
void WriteStep::observeTarget(const QString &) { throw std::logic_error("memory writer not built"); }
std::optional<QString> WriteStep::settle(const std::optional<QString> &)
{
    // m_settled is still empty when this throws, so settled() gives none even though settle was
    // called.
    throw std::logic_error("memory writer not built");
}
MemoryWrite failedWrite(const std::exception_ptr &, const QString &) { throw std::logic_error("memory writer not built"); }
std::optional<MemoryWrite> deleteIntent(const std::optional<QString> &, const MemoryStore &)
{
    throw std::logic_error("memory writer not built");
}
QString freshTitle(const QSet<QString> &) { throw std::logic_error("memory writer not built"); }
std::optional<UndoBlocker> undoBlocker(const QList<MemoryWrite> &, const QHash<QString, QString> &, MemoryStore &)
{
    throw std::logic_error("memory writer not built");
}
bool undo(const QList<MemoryWrite> &, const QHash<QString, QString> &, MemoryStore &, qint64, bool)
{
    // Leaves before the store is used, so no note changes.
    throw std::logic_error("memory writer not built");
}
std::optional<bool> undoIfUnblocked(const QList<MemoryWrite> &, const QHash<QString, QString> &, MemoryStore &, qint64,
                                    bool)
{
    throw std::logic_error("memory writer not built");
}
} // namespace MemoryWriter
