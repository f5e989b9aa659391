#include "OruMac/Interface/Errand/RememberErrandResult.h"

RememberedErrandResult rememberErrandResult(const OruTask &task, const QString &result, MemoryStore &store)
{
    Q_UNUSED(task);
    Q_UNUSED(result);
    Q_UNUSED(store);
    return RememberedErrandResult{std::nullopt, QStringLiteral("O.ru cannot save errand results to Memory yet.")};
}
