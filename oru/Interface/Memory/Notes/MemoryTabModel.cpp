/*
 * Keeps the detail column in step with the sidebar's selection: a change drops the models shown,
 * then builds an editor for a new note, a screen for a title, or neither for an empty selection.
 * What those models report comes back as a new selection, so saving, renaming, cancelling and
 * losing a note all take the same path through selectionChanged.
 */
#include "oru/Interface/Memory/Notes/MemoryTabModel.h"

#include "oru/Platform/ModelStore.h"

MemoryTabModel::MemoryTabModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults), m_sidebar(store, lock, defaults),
      m_newGate(lock, defaults)
{
    connect(&m_sidebar, &MemorySidebarModel::selectionChanged, this, &MemoryTabModel::selectionChanged);
}

MemoryTabModel::~MemoryTabModel() = default;

void MemoryTabModel::setContext(ModelContext *context)
{
    if (context == m_context)
        return;
    // An open editor for a new note is left alone: it takes no context, and rebuilding it would
    // start it afresh.
    m_context = context;
    // A screen made before the store opened gets one that can find the conversation.
    if (m_screen)
        selectionChanged();
}

QString MemoryTabModel::detail() const
{
    if (m_newEditor)
        return QStringLiteral("new");
    if (m_screen)
        return QStringLiteral("note");
    return QStringLiteral("none");
}

std::vector<QObject *> MemoryTabModel::dropDetail()
{
    std::vector<QObject *> dropped;
    for (QObject *shown : {static_cast<QObject *>(m_screen), static_cast<QObject *>(m_newEditor)})
        if (shown)
            dropped.push_back(shown);
    // Cleared so that detail() follows what the next selection builds; the objects stay children
    // of this model until the caller deletes them.
    m_screen = nullptr;
    m_newEditor = nullptr;
    return dropped;
}

void MemoryTabModel::selectionChanged()
{
    const QString selection = m_sidebar.selection();
    const std::vector<QObject *> dropped = dropDetail();
    const QPointer<MemoryTabModel> self(this);
    if (selection == QLatin1String(MemorySidebarModel::kNewNote)) {
        m_newEditor = new MemoryEditorModel(m_store, std::nullopt, this);
        // Saving makes the title the selection, which can replace this editor from inside its own
        // callback. The deferred deletion below lets that call return first.
        m_newEditor->onSaved = [self](const QString &title) {
            if (self)
                self->select(title);
        };
        m_newEditor->onCancel = [self] {
            if (self)
                self->select(QString());
        };
    } else if (!selection.isEmpty()) {
        m_screen = new MemoryNoteScreenModel(selection, m_store, m_lock, m_defaults, m_context, this);
        m_screen->onGone = [self] {
            if (self)
                self->select(QString());
        };
        m_screen->onRenamed = [self](const QString &title) {
            if (self)
                self->select(title);
        };
        m_screen->onShare = [self](const QString &path) {
            if (self && self->onShare)
                self->onShare(path);
        };
        m_screen->talk()->onOpenConversation = [self](const QUuid &id) {
            if (self && self->onOpenConversation)
                self->onOpenConversation(id);
        };
    }
    emit detailChanged();
    // Only after the views let go of them: a view freed later than its
    // model would still evaluate its bindings against nothing.
    for (QObject *old : dropped)
        old->deleteLater();
}
