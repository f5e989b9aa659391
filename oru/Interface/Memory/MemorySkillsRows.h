#pragma once
// The skills section's list as a list model: one row per sub-header or skill
// row, each holding the entry the section made for it (see
// MemorySkillsSectionModel::listEntries). A new list changes the rows one by
// one (removed, inserted, changed), never by a reset, so a change to one
// skill (switched off, needing setup) redraws that skill's row alone and
// the rows already made stay made. Interface thread.
#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class MemorySkillsRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the skills section")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { EntryRole = Qt::UserRole + 1, KindRole };

    explicit MemorySkillsRows(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_entries.size()); }
    const QVariantList &entries() const { return m_entries; }

    // Makes the rows `entries`, in that order, row by row. Entries are told
    // apart by kind and slug (a sub-header by its text); a list where one
    // is there twice replaces the rows at once.
    void show(const QVariantList &entries);

signals:
    void countChanged();

private:
    QVariantList m_entries;
};
