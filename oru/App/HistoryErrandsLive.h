#pragma once
// The history sidebar's errands, read from and changed through the one
// errand registry: the stored records in store order, pin, rename and
// removal. The list follows the store.
//
// The registry saves on its own queue, so a pin or a rename is shown at once
// and its save finishes later; a save that fails puts the old value back
// everywhere and is told through `tell` (the sidebar's own answer is then
// already "saved"). Interface thread.
#include "oru/History/HistoryErrands.h"

#include <QPointer>

#include <functional>

class TaskRunners;

class HistoryErrandsLive : public HistoryErrands
{
    Q_OBJECT
public:
    // `runners` is followed while it lives; `tell` says a failed save.
    HistoryErrandsLive(TaskRunners &runners, std::function<void(const QString &sentence)> tell);

    QList<OruTask> tasks() const override;
    bool canPin(const OruTask &errand) const override;
    std::optional<QString> setPinned(const OruTask &errand, bool pinned) override;
    std::optional<QString> rename(const OruTask &errand, const QString &title) override;
    void remove(const OruTask &errand) override;

private:
    QPointer<TaskRunners> m_runners;
    std::function<void(const QString &)> m_tell;
};
