#pragma once
// Taking every note out of Memory or bringing notes in: copying all notes
// into a folder the person picks, exporting them as one zip saved where the
// person chooses, or importing note files the person picks.
//
// The screen that offers the actions (the Memory tab's sidebar, the Memory
// settings) sets `action`; the presenter takes it, asks the view to show the
// file panel it needs, runs the work in the store off the interface thread
// and reports through the screen's working text and notice. Copying and
// exporting reveal every note, so the screen checks the Memory lock before it
// sets them; the presenter checks it once more when a copy's folder was
// picked, since the lock may have closed meanwhile. Importing needs no check.
// Interface thread.
#include "oru/Interface/Memory/Notes/MemoryNotice.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

enum class MemoryTransfer { copyToFolder, exportZip, importNotes };

namespace MemoryTransfers {
// Every action, in menu order.
const QList<MemoryTransfer> &all();
QString raw(MemoryTransfer transfer);
// Nothing for any text that is not exactly an action's raw value.
std::optional<MemoryTransfer> fromRaw(const QString &raw);
// "Copy All Notes to a Folder…", "Export All Notes as a Zip…", "Import Notes…".
QString title(MemoryTransfer transfer);
// What the screen shows while the action's store work runs.
QString workingText(MemoryTransfer transfer);
// [{kind, label}] in menu order, for the screens' menus and buttons.
QVariantList items();
// The note file kinds the import panel offers, as file dialog filters.
QStringList importFilters();
} // namespace MemoryTransfers

class MemoryTransferPresenter : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Memory screens")
    // The action the screen asked for ("" for none), until the presenter took it.
    Q_PROPERTY(QString action READ actionName NOTIFY actionChanged)
    // The open panel shows: for a folder (copy) or for note files (import).
    Q_PROPERTY(bool pickingFolder READ pickingFolder NOTIFY actionChanged)
    Q_PROPERTY(bool pickingFiles READ pickingFiles NOTIFY actionChanged)
    Q_PROPERTY(QStringList importFilters READ importFilters CONSTANT)
    // The save panel for the exported zip shows, proposing this file name.
    Q_PROPERTY(bool askingZipDestination READ askingZipDestination NOTIFY zipChanged)
    Q_PROPERTY(QString zipName READ zipName NOTIFY zipChanged)
public:
    // Where the presenter reports: the screen's working text (nothing when
    // no work runs) and its notice (nothing clears it).
    struct Host
    {
        std::function<void(std::optional<QString>)> setWorking;
        std::function<void(std::optional<MemoryNotice>)> setMessage;
    };

    static inline const QString kFallback = QStringLiteral("O.ru could not read or write this note.");

    MemoryTransferPresenter(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, Host host,
                            QObject *parent = nullptr);

    std::optional<MemoryTransfer> action() const { return m_action; }
    QString actionName() const { return m_action ? MemoryTransfers::raw(*m_action) : QString(); }
    // The screen's choice. An export starts at once; a copy or an import
    // waits for its open panel.
    void setAction(std::optional<MemoryTransfer> action);
    bool pickingFolder() const { return m_choice == MemoryTransfer::copyToFolder; }
    bool pickingFiles() const { return m_choice == MemoryTransfer::importNotes; }
    QStringList importFilters() const { return MemoryTransfers::importFilters(); }
    bool askingZipDestination() const { return !m_zipFile.isEmpty(); }
    QString zipName() const;

    // The open panel ended with these files or folder.
    Q_INVOKABLE void picked(const QList<QUrl> &urls);
    // The open panel was cancelled, or failed with `error` (its own words).
    Q_INVOKABLE void pickCancelled();
    Q_INVOKABLE void pickFailed(const QString &error);
    // The save panel for the zip ended: a place, or cancelled.
    Q_INVOKABLE void zipDestinationChosen(const QUrl &destination);
    Q_INVOKABLE void zipDestinationCancelled();

    // "Copied 3 notes." and "Added 1 note to Memory." come from the listing.

signals:
    void actionChanged();
    void zipChanged();
    // A transfer or export ended, whatever came of it (tests wait on it).
    void finished();

private:
    void setActionValue(std::optional<MemoryTransfer> action);
    void start(MemoryTransfer action, QStringList paths);
    static QCoro::Task<void> transferTask(QPointer<MemoryTransferPresenter> self, MemoryStore *store,
                                          MemoryTransfer action, QStringList paths, qint64 generation);
    static QCoro::Task<void> exportTask(QPointer<MemoryTransferPresenter> self, MemoryStore *store);
    static QCoro::Task<void> saveTask(QPointer<MemoryTransferPresenter> self, MemoryStore *store, QString zip,
                                      QString destination, qint64 generation);
    void working(std::optional<QString> text) const;
    void message(std::optional<MemoryNotice> notice) const;

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    Host m_host;
    std::optional<MemoryTransfer> m_action;
    // The action the open panel was shown for.
    std::optional<MemoryTransfer> m_choice;
    // The exported zip waiting for the person's choice of place, with the
    // wash generation its export read.
    QString m_zipFile;
    qint64 m_zipGeneration = 0;
};
