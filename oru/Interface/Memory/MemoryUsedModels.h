#pragma once
// The line under a finished answer that says which notes, earlier
// conversations and folder excerpts rode with its question, and the sheet it
// opens: the titles of the notes that rode (each marked as still in Memory or
// not), where notes are kept, and the recalled conversations. A note still
// in Memory opens there from the sheet.
//
// Both only read: the answer's memory record and, for the sheet, the titles
// of the notes in the folder now. The titles are read off the interface
// thread, after the store's launch recovery, under the notes lock, and again
// after every change of the store's revision while the sheet is up.
//
//   MemoryUsedLineModel    the line; QML sets `message` (the answer).
//   MemoryUsedSheetModel   the sheet; made by the line when it opens, over
//                          the copy of the record the line last showed.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Platform/Async.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

class Message;
class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemoryUsedSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the used-memory line when it opens its sheet")
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString footnote READ footnote CONSTANT)
    Q_PROPERTY(QString closeLabel READ closeLabel CONSTANT)
    Q_PROPERTY(QString lockedText READ lockedText CONSTANT)
    Q_PROPERTY(QString unlockLabel READ unlockLabel CONSTANT)
    Q_PROPERTY(QString lockSymbol READ lockSymbol CONSTANT)
public:
    static constexpr int kWidth = 420;
    static constexpr int kHeight = 440;

    // The shared store, lock and standard settings unless given.
    explicit MemoryUsedSheetModel(MemoryTurnRecord record, MemoryStore *store = nullptr, MemoryLock *lock = nullptr,
                                  UserDefaults *settings = nullptr, QObject *parent = nullptr);
    ~MemoryUsedSheetModel() override;

    // Memory's lock is on and it was not unlocked during this launch.
    bool locked() const;
    // One map per entry of the list, in order. Every entry has "kind"
    // ("note", "heading", "title" or "conversation") and "text"; a title adds
    // "presence" ("here", "gone", "unknown"), "opens", "ink" (a palette
    // role), "strong", "detail" (the second line, may be empty),
    // "accessibleName", "hint" and "index" (its place among the titles); a
    // conversation adds "day" and "accessibleName".
    QVariantList entries() const;
    const MemoryUsed::Details &listing() const { return m_listing; }
    // The record copy the sheet shows.
    const MemoryTurnRecord &record() const { return m_record; }
    // The folder's titles as last read; none before the first read ends or
    // when they could not be read.
    const std::optional<QStringList> &existing() const { return m_existing; }
    // How many reads of the existing titles have ended so far.
    int readsEnded() const { return m_readsEnded; }

    QString footnote() const;
    QString closeLabel() const;
    QString lockedText() const;
    QString unlockLabel() const;
    QString lockSymbol() const;

    // The presence of a title among the titles as last read.
    MemoryUsed::Presence presenceOf(const QString &title) const;

    // Reads the existing titles (on a worker) and stores them; a newer read
    // supersedes a running one.
    QCoro::Task<void> loadExisting();
    // Opens the note when it is still in Memory and Memory is not locked:
    // the sheet is dismissed and "oru-open-memory-note" goes out with the
    // title. Otherwise the rows only take the fresh titles.
    QCoro::Task<void> openTitle(QString title);

    // The titles as the sheet reads them: none without `titlesFolder`, when
    // the notes now live under another identity, or when the folder cannot be
    // listed. Takes the notes lock. Any thread but the interface thread.
    static std::optional<QStringList> existingTitles(const MemoryStore &store,
                                                     const std::optional<QString> &titlesFolder);

    Q_INVOKABLE void open(int titleIndex);
    Q_INVOKABLE void close();
    Q_INVOKABLE void unlock();

signals:
    void lockedChanged();
    void entriesChanged();
    // The sheet goes away (Close, Return, or a note opened).
    void dismissRequested();
    // A read of the existing titles ended (whether or not they changed).
    void existingRead();

private:
    void refresh();
    void startLoading();
    void setExisting(const std::optional<QStringList> &titles);
    QCoro::Task<std::optional<QStringList>> readTitles(CancelToken token);

    MemoryTurnRecord m_record;
    QPointer<MemoryStore> m_store;
    QPointer<MemoryLock> m_lock;
    UserDefaults *m_settings;
    MemoryUsed::Details m_listing;
    std::optional<QStringList> m_existing;
    CancelSource m_loading;
    bool m_locked = false;
    int m_readsEnded = 0;
};

class MemoryUsedLineModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool shows READ shows NOTIFY lineChanged)
    Q_PROPERTY(QString text READ text NOTIFY lineChanged)
    Q_PROPERTY(QString hint READ hint CONSTANT)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    Q_PROPERTY(MemoryUsedSheetModel *sheet READ sheet NOTIFY openChanged)
public:
    explicit MemoryUsedLineModel(QObject *parent = nullptr);

    // The line's text for this answer, or none when no line shows: not an
    // answer, an answer still streaming, failed or queued, no record (or one
    // that does not decode), or a record that says no memory took part.
    static std::optional<QString> lineFor(const Message &message);

    QObject *message() const;
    void setMessage(QObject *message);
    bool shows() const { return m_line.has_value(); }
    QString text() const { return m_line.value_or(QString()); }
    QString hint() const;
    bool isOpen() const { return m_sheet != nullptr; }
    // Opening makes the sheet over the record the line shows now; closing drops it.
    void setOpen(bool open);
    MemoryUsedSheetModel *sheet() const { return m_sheet; }

    Q_INVOKABLE void show() { setOpen(true); }

signals:
    void messageChanged();
    void lineChanged();
    void openChanged();

private:
    void refresh();

    QPointer<Message> m_message;
    std::optional<QString> m_line;
    std::optional<MemoryTurnRecord> m_record; // the copy the line last showed
    QPointer<MemoryUsedSheetModel> m_sheet;
};
