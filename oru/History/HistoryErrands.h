#pragma once
// What the history reaches of the errand registry: the stored errand records
// in store order, and the pin, rename and removal of one errand.
//
// Replaceable: the errand runtime installs its registry behind this interface
// (HistoryErrands::install); tests install fakes. With nothing installed there
// are no errands: the list is empty, and pin, rename and removal change
// nothing and report nothing. Main thread.
#include "oru/Client/OruTask.h"
#include "oru/Platform/ServiceSlot.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

class HistoryErrands : public QObject
{
    Q_OBJECT
public:
    // The sentence shown when the registry could not store a change.
    static QString notSavedText() { return QStringLiteral("O.ru could not save this change on your device. Try again."); }

    // Every errand record of the store, in store order.
    virtual QList<OruTask> tasks() const { return {}; }

    // Whether the pin of this errand can be switched (older record formats only).
    virtual bool canPin(const OruTask &errand) const
    {
        Q_UNUSED(errand);
        return false;
    }
    // Sets the errand's pin and stores it; the failure text when that could
    // not be stored (the record is then as it was), nothing otherwise.
    virtual std::optional<QString> setPinned(const OruTask &errand, bool pinned)
    {
        Q_UNUSED(errand);
        Q_UNUSED(pinned);
        return std::nullopt;
    }
    // Renames the errand (its lines joined, trimmed, at most 80 characters; a
    // blank title changes nothing); the failure text when the new title could
    // not be stored (the record is then as it was), nothing otherwise.
    virtual std::optional<QString> rename(const OruTask &errand, const QString &title)
    {
        Q_UNUSED(errand);
        Q_UNUSED(title);
        return std::nullopt;
    }
    // Stops the errand's running work, forgets its screen-reading allowances
    // and removes the record with its folder and exports.
    virtual void remove(const OruTask &errand) { Q_UNUSED(errand); }

    static std::shared_ptr<HistoryErrands> shared() { return InterfaceSlot<HistoryErrands>::get(); }
    // Replaces the registry; nullptr restores "no errands".
    static void install(std::shared_ptr<HistoryErrands> errands)
    {
        InterfaceSlot<HistoryErrands>::install(std::move(errands));
    }

signals:
    // An errand was added, changed or removed.
    void tasksChanged();
};
