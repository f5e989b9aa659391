#pragma once
// The Memory tab of the main window: the sidebar with the notes list, and
// the detail of what it chose (a note's screen, a new note being written, or
// a hint). The selection is shared by both columns; a new title builds a new
// note screen, so nothing of one note's screen carries over to another.
#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"
#include "oru/Interface/Memory/Notes/MemoryLockGateModel.h"
#include "oru/Interface/Memory/Notes/MemoryNoteScreenModel.h"
#include "oru/Interface/Memory/Notes/MemorySidebarModel.h"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <vector>

class MemoryLock;
class MemoryStore;
class ModelContext;
class UserDefaults;

class MemoryTabModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(MemorySidebarModel *sidebar READ sidebar CONSTANT)
    // "new", "note" or "none".
    Q_PROPERTY(QString detail READ detail NOTIFY detailChanged)
    Q_PROPERTY(MemoryNoteScreenModel *screen READ screen NOTIFY detailChanged)
    Q_PROPERTY(MemoryEditorModel *newEditor READ newEditor NOTIFY detailChanged)
    Q_PROPERTY(MemoryLockGateModel *newGate READ newGate CONSTANT)
    Q_PROPERTY(QString hint READ hint CONSTANT)
public:
    MemoryTabModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, QObject *parent = nullptr);
    ~MemoryTabModel() override;

    // Opens the whole conversation of a note in the main window.
    std::function<void(const QUuid &)> onOpenConversation;
    // Hands a note file to the desktop.
    std::function<void(const QString &path)> onShare;

    // The chat store's context, for the notes' conversations; may come later.
    void setContext(ModelContext *context);

    MemorySidebarModel *sidebar() { return &m_sidebar; }
    QString detail() const;
    MemoryNoteScreenModel *screen() const { return m_screen; }
    MemoryEditorModel *newEditor() const { return m_newEditor; }
    MemoryLockGateModel *newGate() { return &m_newGate; }
    QString hint() const { return QStringLiteral("Choose a note, or write a new one."); }

    void setQuery(const QString &query) { m_sidebar.setQuery(query); }
    void select(const QString &selection) { m_sidebar.setSelection(selection); }

signals:
    void detailChanged();

private:
    void selectionChanged();
    // Clears the detail's models and hands them back, still alive.
    std::vector<QObject *> dropDetail();

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    QPointer<ModelContext> m_context;
    MemorySidebarModel m_sidebar;
    MemoryLockGateModel m_newGate;
    MemoryNoteScreenModel *m_screen = nullptr;
    MemoryEditorModel *m_newEditor = nullptr;
};
