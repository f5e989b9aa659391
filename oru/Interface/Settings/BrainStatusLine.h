#pragma once
// The small status block under a linked folder: what its index is doing,
// then its counts, repository, private space and last update, then short
// notes on what was left out or is held back. It reads nothing and changes
// nothing; the pane hands it the folder's last status and enabled switch.
#include "oru/Brain/BrainIndexStatus.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

struct BrainStatusLine
{
    struct Item
    {
        QString text;
        QString help; // the tooltip, when the item has one
        bool operator==(const Item &) const = default;
    };
    struct Note
    {
        QString text;
        bool alert = false;
        bool operator==(const Note &) const = default;
    };

    // The first item: a label with its symbol, or a progress bar with its text.
    QString lead;
    QString symbol;       // empty when the lead is a progress
    double progress = -1; // 0…1 for a bar, -1 for none
    bool spinner = false; // an indeterminate progress instead of a bar
    bool alert = false;   // the whole line in the alert colour
    QList<Item> items;
    QList<Note> notes;

    static BrainStatusLine of(const std::optional<BrainIndexStatus> &status, bool enabled);
    // As the QML binds it: {lead, symbol, progress, spinner, alert, items: [{text, help}], notes: [{text, alert}]}.
    QVariantMap toVariant() const;

    // The file-style byte count ("1.2 MB").
    static QString bytes(qint64 count);
    // The date in the locale's short date and time.
    static QString updated(const QDateTime &when);
};
