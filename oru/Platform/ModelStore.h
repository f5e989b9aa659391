#pragma once
// The persistent model store: model objects kept in one SQLite database.
//
//  - ModelContainer opens the database file (write-ahead journal, foreign keys
//    on, a busy timeout) for a ModelSchema, creates or checks the tables and
//    keeps the schema version in the store's "_meta" table. It owns the main
//    context.
//  - ModelContext is a scratch pad over the store with its own database
//    connection. A context is used from ONE thread only: the main context from
//    the thread that opened the container (the interface thread), every other
//    context from the thread that made it (misuse throws ModelStoreError::Misuse).
//    Identity map: while an object of a stored row is alive, every fetch of
//    that row in that context gives the same object.
//    Changes (insert, attribute writes, remove) stay in the context until
//    save(), which writes them in one transaction. A failed save leaves the
//    context as it was (objects stay changed and can be saved again or rolled
//    back). A fetch sees the context's unsaved changes and every change saved
//    by any context. A fetched object that another context changed takes the
//    stored values of the attributes it has not changed itself (observers are
//    told). The main context also merges the saves of other contexts by itself.
//  - PersistentModel is the base of every model class: a QObject with one
//    Q_PROPERTY (with NOTIFY) per attribute; writes that change a value emit
//    its NOTIFY signal, writes of the same value emit nothing.
//
// Objects are held by std::shared_ptr; the context keeps the objects it has
// unsaved changes for alive and otherwise holds them weakly. An object belongs
// to its context's thread: read, write and release it there.
#include "oru/Platform/ModelStorePredicate.h"
#include "oru/Platform/ModelStoreSchema.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QUuid>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ModelContext;
class ModelContainer;
struct ModelStoreCore;
class SqlConnection;
class SqlStatement;
struct ModelRow;

// ---------------------------------------------------------------- persistent model

class PersistentModel : public QObject, public std::enable_shared_from_this<PersistentModel>
{
    Q_OBJECT
public:
    ~PersistentModel() override;

    const EntityDescription &entity() const { return *m_entity; }

    // The context the object belongs to; nullptr when it was never inserted,
    // its context is gone, it was deleted and that was saved, or its insert
    // was rolled back.
    ModelContext *modelContext() const { return m_context; }
    bool hasNoContext() const { return m_context == nullptr; }
    // Removed from its context (pending or saved), or deleted by another context.
    bool isDeleted() const { return m_deleted; }
    // Inserted into its context and not yet saved.
    bool isInserted() const { return m_context && m_rowId == 0 && !m_deleted; }
    // Has unsaved attribute changes, or is an unsaved insert or delete.
    bool hasChanges() const;
    // The row id in the store (the persistent identity with the entity name);
    // 0 until the object is first saved.
    qint64 persistentId() const { return m_rowId; }

    // Generic access by attribute index (stored form, see ModelValues).
    QVariant value(int attribute) const;
    // Throws ModelStoreError(Misuse) when the value does not fit the attribute's type.
    void setValue(int attribute, const QVariant &value);
    // Whether the to-one reference `attribute` refers to `target` (nullptr: to nothing).
    bool refersTo(int attribute, const PersistentModel *target) const;

signals:
    // After any attribute (or to-one reference) changed, besides its own NOTIFY signal.
    void valueChanged(int attribute);

protected:
    explicit PersistentModel(const EntityDescription &entity);

    template<class M, class V>
    V get(const AttributeKey<M, V> &key) const
    {
        return ModelValues::fromStorage<V>(m_values.at(key.index));
    }
    template<class M, class V>
    void set(const AttributeKey<M, V> &key, const V &value)
    {
        write(key.index, ModelValues::toStorage(value));
    }
    // Called as an attribute's change is about to be announced, before its
    // NOTIFY signal and valueChanged, unless the object's signals are
    // blocked: a model that keeps something of its own in step with an
    // attribute hears it before any observer, without a connection to
    // itself.
    virtual void announcing(int attribute) { Q_UNUSED(attribute); }
    // To-one references. The target is resolved through the context on first
    // read (nullptr when there is none or it cannot be read).
    std::shared_ptr<PersistentModel> toOne(int attribute) const;
    // Throws ModelStoreError(Misuse) for a target of another entity or context.
    // A target without a context joins this object's context.
    void setToOne(int attribute, const std::shared_ptr<PersistentModel> &target);
    // The objects of a to-many relationship (in stored order, unsaved ones last).
    // Empty when the object has no context or the fetch fails.
    QList<std::shared_ptr<PersistentModel>> toMany(int relationship) const;

private:
    friend class ModelContext;

    void write(int attribute, QVariant value);
    void emitChanged(int attribute);
    void emitToManyChanged(const QString &relationship);

    const EntityDescription *m_entity;
    ModelContext *m_context = nullptr;
    qint64 m_rowId = 0;
    quint64 m_insertSequence = 0;
    bool m_deleted = false;
    // The attributes' stored values. Most of a model's attributes hold an
    // absent optional, a false flag or a zero count (a message's forty have
    // about ten others), so only the others take a slot: a value that is
    // absent, or is its attribute's default flag or number, is implied.
    class Values
    {
    public:
        Values(const EntityDescription &entity, const PersistentModel *owner) : m_entity(&entity), m_owner(owner) {}
        int size() const { return m_count; }
        // The value of `attribute` (0 <= attribute < size()); one not read
        // yet is read from the store first.
        const QVariant &at(int attribute) const;
        void set(int attribute, QVariant value);
        // Every attribute's value, in attribute order; those of `unread`
        // (bit i: attribute i) are not given and are read when first asked.
        void assign(std::vector<QVariant> values, quint64 unread = 0);
        // Every attribute's declared default.
        void assignDefaults();
        bool isUnread(int attribute) const { return attribute < kMasked && (m_unread >> attribute) & 1U; }
        quint64 unread() const { return m_unread; }

    private:
        // What an attribute without a slot holds.
        const QVariant &implied(int attribute) const;
        bool isImplied(int attribute, const QVariant &value) const;
        // The slot of `attribute` if it had one.
        size_t slotOf(int attribute) const;
        bool hasSlot(int attribute) const { return attribute >= kMasked || (m_slotted >> attribute) & 1U; }

        // Attributes from this index on always have a slot.
        static constexpr int kMasked = EntityDescription::kMaskedAttributes;
        const EntityDescription *m_entity;
        const PersistentModel *m_owner;
        int m_count = 0;
        quint64 m_slotted = 0;
        // Attributes whose stored value has not been read yet.
        quint64 m_unread = 0;
        std::vector<QVariant> m_slots;
    };
    // The stored value of an attribute not read yet, read now (see Values::at).
    const QVariant &readOnDemand(int attribute) const;
    // Every value not read yet, read now: the object is about to leave its
    // context, and with it the store its values could be read from.
    void readAllOnDemand();
    Values m_values;
    // The resolved to-one targets, by attribute: only the references read or
    // set, since a model has few of them among many attributes and most
    // objects never have one resolved (a slot per attribute held a pointer
    // pair for each of every message's forty attributes).
    class Targets
    {
    public:
        using Entry = std::pair<int, std::shared_ptr<PersistentModel>>;
        // The target of `attribute`; null when not resolved.
        const std::shared_ptr<PersistentModel> &at(int attribute) const;
        // Keeps `target` for `attribute` (null forgets it).
        void set(int attribute, std::shared_ptr<PersistentModel> target);
        void reset(int attribute) { set(attribute, nullptr); }
        // The resolved targets (none null), in attribute order.
        const std::vector<Entry> &entries() const { return m_entries; }

    private:
        std::vector<Entry> m_entries;
    };
    mutable Targets m_targets;
    // Attributes changed since the last save, with the value they had then.
    QMap<int, QVariant> m_original;
};

// ---------------------------------------------------------------- change sets

// What one save wrote, by entity name. Deleted rows include those a cascade
// removed when the context knew them.
struct ModelChangeSet
{
    QHash<QString, QSet<qint64>> inserted;
    QHash<QString, QSet<qint64>> updated;
    QHash<QString, QSet<qint64>> deleted;
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};
Q_DECLARE_METATYPE(ModelChangeSet)

// ---------------------------------------------------------------- context

class ModelContext : public QObject
{
    Q_OBJECT
public:
    ~ModelContext() override;

    // Adds a new object (and the unsaved targets of its references). Inserting
    // an object twice into the same context does nothing; an object of another
    // context, or one already stored, throws ModelStoreError(Misuse).
    void insert(const std::shared_ptr<PersistentModel> &object);
    // Marks an object deleted; the targets of its cascading relationships go
    // with it. An unsaved insert is simply dropped. Objects of other contexts
    // throw ModelStoreError(Misuse).
    void remove(PersistentModel *object);
    void remove(const std::shared_ptr<PersistentModel> &object) { remove(object.get()); }

    template<class M>
    QList<std::shared_ptr<M>> fetch(const FetchDescriptor<M> &descriptor = {})
    {
        const auto objects = fetchObjects(M::entityDescription(), ModelFetchRequest::from(descriptor));
        QList<std::shared_ptr<M>> out;
        out.reserve(objects.size());
        for (const auto &o : objects)
            out.append(std::static_pointer_cast<M>(o));
        return out;
    }
    template<class M>
    int fetchCount(const FetchDescriptor<M> &descriptor = {})
    {
        return countObjects(M::entityDescription(), ModelFetchRequest::from(descriptor));
    }
    // Removes every object matching the predicate (with cascades).
    template<class M>
    int removeAll(const ModelPredicate<M> &predicate)
    {
        const auto objects = fetch(FetchDescriptor<M>(predicate));
        for (const auto &o : objects)
            remove(o.get());
        return int(objects.size());
    }
    // The stored values of a few attributes (by key index) of the objects
    // fetch() would return, in the same order, without making objects: for
    // reads that only look at text, such as a search over every message.
    // Unsaved changes of this context count as they do for fetch().
    template<class M>
    QList<QVariantList> fetchValues(const FetchDescriptor<M> &descriptor, const QList<int> &attributes)
    {
        return fetchStoredValues(M::entityDescription(), ModelFetchRequest::from(descriptor), attributes);
    }
    // As fetchValues, for a long text of which only the beginning is wanted
    // (a list row that shows the start of a message which may be a long
    // answer still growing): the String attribute `text` is read only to its
    // first `units` UTF-16 units or a little more, never ending inside a
    // character, or whole when it is not much longer. Each row's values are
    // followed by that start (a null QVariant for an absent text), whether it
    // is the whole text, and whether the whole text holds `mark` (false for
    // an empty mark), which a start alone cannot tell.
    template<class M>
    QList<QVariantList> fetchValuesWithTextStart(const FetchDescriptor<M> &descriptor, const QList<int> &attributes,
                                                 int text, int units, const QString &mark = {})
    {
        return fetchStoredTextStarts(M::entityDescription(), ModelFetchRequest::from(descriptor), attributes, text,
                                     units, mark);
    }
    // The persistent ids of the saved rows matching the descriptor, in its
    // order; unsaved changes of this context are left out. Long walks over a
    // whole table hold these and load the objects a batch at a time.
    template<class M>
    QList<qint64> fetchIdentifiers(const FetchDescriptor<M> &descriptor = {})
    {
        return fetchSavedIdentifiers(M::entityDescription(), ModelFetchRequest::from(descriptor));
    }
    // The object of a stored row, or nullptr when there is none.
    template<class M>
    std::shared_ptr<M> object(qint64 persistentId)
    {
        return std::static_pointer_cast<M>(objectForRow(M::entityDescription(), persistentId));
    }

    // Untyped forms. Throw ModelStoreError on failure.
    QList<std::shared_ptr<PersistentModel>> fetchObjects(const EntityDescription &entity, const ModelFetchRequest &request);
    int countObjects(const EntityDescription &entity, const ModelFetchRequest &request);
    QList<QVariantList> fetchStoredValues(const EntityDescription &entity, const ModelFetchRequest &request,
                                          const QList<int> &attributes);
    QList<qint64> fetchSavedIdentifiers(const EntityDescription &entity, const ModelFetchRequest &request);
    QList<QVariantList> fetchStoredTextStarts(const EntityDescription &entity, const ModelFetchRequest &request,
                                              const QList<int> &attributes, int text, int units, const QString &mark);
    std::shared_ptr<PersistentModel> objectForRow(const EntityDescription &entity, qint64 rowId);

    // Writes every change in one transaction. Throws ModelStoreError and then
    // leaves the context unchanged.
    void save();
    // save() that reports failure as false (the error is logged without values).
    bool trySave() noexcept;
    // Saves without waiting for the disk: the changed attributes of stored
    // objects are taken now and written on the store's writer thread, so
    // the calling thread never waits for a write, a sync or another
    // connection's lock (the interface thread saving a growing text while it
    // streams in). The objects count as saved from the call on. A read of
    // another context of the store, and save() and rollback() of this one,
    // first waits for the writes handed over before it, so what was saved
    // this way is read back as saved. A read of this context waits only
    // when it cannot tell what those writes leave: it judges the objects
    // still being written in memory, as it judges unsaved changes, and so
    // finds what it would find after the write. A write that fails is
    // logged, and its objects count as changed again from this context's
    // first save, read or rollback after the failure on, so a later save
    // writes them (observers are not told: their values stay as they are).
    // A context that also holds inserts or
    // deletes, or an in-memory store, saves at once as trySave() does.
    // False when that save failed.
    bool trySaveInBackground() noexcept;
    // Drops every unsaved change: inserts leave the context, deletes are
    // undone, changed attributes take their saved values again (observers are told).
    void rollback();
    bool hasChanges() const;

    // Reloads an object's unchanged attributes from the store.
    void refresh(PersistentModel *object);
    // Merges a save of another context: refreshes the live objects it touched
    // and marks the ones it deleted as deleted.
    void mergeChanges(const ModelChangeSet &changes);
    // On by default for the main context (changes arrive through the event loop).
    void setAutomaticallyMergesChanges(bool on);
    bool automaticallyMergesChanges() const { return m_autoMerge; }

    // Hands back the memory this context's connection keeps for reuse: the
    // store's pages it read that no read holds now. For a pause after much
    // reading (the launch's); a later read reads the pages it needs again.
    void releaseMemory();

    bool isMainContext() const { return m_isMain; }
    // The file of this context's store; empty for an in-memory store. For
    // work that keeps its own tables beside the models' in the same file
    // (a full-text index) over a connection of its own.
    QString storePath() const;

    // The objects of an entity with changes this context has not saved yet
    // (inserted or changed; not those marked deleted).
    template<class M>
    QList<std::shared_ptr<M>> unsavedObjects() const
    {
        QList<std::shared_ptr<M>> out;
        for (const auto &o : pendingObjects(&M::entityDescription()))
            out.append(std::static_pointer_cast<M>(o));
        return out;
    }

    // Makes new contexts of this context's store, for work on another thread:
    // call the maker on the thread that will use the context it returns. The
    // maker keeps the store open while it lives; any thread may hold it.
    std::function<std::unique_ptr<ModelContext>()> contextMaker() const;

    // Fault injection for tests: called inside the save transaction after every
    // row is written and before the commit; throwing from it fails the save.
    void setBeforeCommitHook(std::function<void()> hook) { m_beforeCommit = std::move(hook); }

private:
    friend class ModelContainer;
    friend class PersistentModel;

    ModelContext(std::shared_ptr<ModelStoreCore> core, bool isMain);

    struct EntityState;

    void checkThread() const;
    // Waits for the saves handed to the store's writer, and takes back this
    // context's writes that failed. Nothing to do (one atomic read) when the
    // writer has no work.
    void awaitBackgroundWrites();
    // For a read: the objects of this context whose saves the writer still
    // holds, when they are all this context's and still here. The read
    // judges them in memory, as it judges unsaved changes (their values are
    // what the store will hold, or newer), so it need not wait for the
    // disk. Otherwise it waits (awaitBackgroundWrites) and gives none.
    std::vector<std::shared_ptr<PersistentModel>> writesUnderWay();
    // The objects a read judges in memory: unsaved changes and writes under way.
    QList<std::shared_ptr<PersistentModel>> objectsReadInMemory(const EntityDescription *entity) const;
    // Held for the length of one read: m_underWay is writesUnderWay() as the
    // read starts, and a read made inside another gives the outer one's back
    // when it ends.
    class ReadOfWritesUnderWay
    {
    public:
        explicit ReadOfWritesUnderWay(ModelContext &context);
        ~ReadOfWritesUnderWay();
        Q_DISABLE_COPY_MOVE(ReadOfWritesUnderWay)

    private:
        ModelContext &m_context;
        std::vector<std::shared_ptr<PersistentModel>> m_outer;
    };
    // The attributes a read of plain values names (not references).
    void checkValueAttributes(const EntityDescription &entity, const QList<int> &attributes) const;
    void takeBackFailedWrites();
    // Whether every change is an attribute change of a stored object whose
    // references lead to stored objects (what the writer can write alone).
    bool onlyStoredUpdates() const;
    void checkRequest(const EntityDescription &entity, const ModelFetchRequest &request) const;
    void checkOwned(const PersistentModel *object) const;
    void objectChanged(PersistentModel *object);
    void objectDestroyed(const EntityDescription *entity, qint64 rowId);
    void insertInternal(const std::shared_ptr<PersistentModel> &object);
    void removeInternal(PersistentModel *object);
    void cascadeRows(const EntityDescription &entity, const QList<qint64> &rowIds);
    std::shared_ptr<PersistentModel> materialize(const EntityDescription &entity, ModelRow &row);
    void applyRow(PersistentModel *object, ModelRow &row);
    // Attributes read on demand are left out of the rows, except where the
    // context's object of the row holds its value already (it is then kept
    // in step).
    QList<ModelRow> readRows(const EntityDescription &entity, const QByteArray &sql, const QList<std::pair<ModelAttributeType, QVariant>> &args);
    // The stored value of one attribute of a stored object; none when its row
    // is gone or cannot be read. From another thread than the context's, it
    // is read through a connection of its own.
    // `through`: that connection, on any thread.
    std::optional<QVariant> readStoredValue(const PersistentModel &object, int attribute, SqlConnection *through = nullptr);
    void detach(PersistentModel *object);
    bool hasPendingFor(const EntityDescription *entity) const;
    QList<std::shared_ptr<PersistentModel>> pendingObjects(const EntityDescription *entity) const;
    // Stored rows of the entity that unsaved changes hide from a fetch: those
    // deleted or changed since the last save, judged in memory instead.
    QSet<qint64> hiddenRows(const EntityDescription &entity) const;
    std::shared_ptr<PersistentModel> live(const EntityDescription *entity, qint64 rowId) const;
    QList<std::shared_ptr<PersistentModel>> relatedObjects(const PersistentModel *owner, int relationship);
    std::shared_ptr<PersistentModel> resolveTarget(const PersistentModel *owner, int attribute);
    void onContainerSaved(quintptr sourceContext, const ModelChangeSet &changes);

    std::shared_ptr<ModelStoreCore> m_core;
    std::unique_ptr<SqlConnection> m_db;
    QThread *m_thread;
    bool m_isMain;
    bool m_autoMerge = false;
    QMetaObject::Connection m_mergeConnection;
    quint64 m_nextInsertSequence = 1;

    // Identity map: (entity, row id) -> live object.
    QHash<const EntityDescription *, QHash<qint64, std::weak_ptr<PersistentModel>>> m_registered;
    // Unsaved work (strong references keep the objects alive until saved).
    std::vector<std::shared_ptr<PersistentModel>> m_inserted;            // in insertion order
    QHash<PersistentModel *, std::shared_ptr<PersistentModel>> m_changed; // stored objects with changed attributes
    QHash<PersistentModel *, std::shared_ptr<PersistentModel>> m_deleted; // stored objects marked deleted
    // Stored rows deleted by a cascade without a live object.
    QHash<const EntityDescription *, QSet<qint64>> m_deletedRows;
    // During a read: writesUnderWay() as the read started.
    std::vector<std::shared_ptr<PersistentModel>> m_underWay;

    std::function<void()> m_beforeCommit;
};

// ---------------------------------------------------------------- container

class ModelContainer : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // How long a statement waits for another connection's lock before it
        // fails with ModelStoreError::Busy.
        int busyTimeoutMs = 5000;
        // Pages (4 KB each) in the write-ahead journal at which a checkpoint
        // becomes due, and at which it stops waiting for a pause in the
        // saves; 0 for the store's own (1,000 and 4,000). For tests.
        int checkpointPages = 0;
        int journalLimitPages = 0;
        // The time that decides whether the last damage check is too old
        // (see checkedWholeForDamage); empty: the wall clock. For tests.
        std::function<QDateTime()> clock;
    };

    // Opens (creating when missing) the store at `path` and checks or creates
    // its tables. The calling thread becomes the main context's thread.
    // Throws ModelStoreError; nothing is left open on failure.
    static std::shared_ptr<ModelContainer> open(const QString &path, const ModelSchema &schema, const Options &options);
    static std::shared_ptr<ModelContainer> open(const QString &path, const ModelSchema &schema)
    {
        return open(path, schema, Options());
    }
    // A store that lives in memory for as long as the container or any of its contexts.
    static std::shared_ptr<ModelContainer> openInMemory(const ModelSchema &schema);

    ~ModelContainer() override;

    const ModelSchema &schema() const;
    // The store file; empty for an in-memory store.
    QString path() const;
    bool isInMemory() const;
    // The schema version written in the store.
    QString storedSchemaVersion() const { return m_storedVersion; }
    // The store's identity: a UUID kept inside the store, given to it when
    // first opened for writing, so a replaced or restored store file reads as
    // another store. Fixed at open.
    QUuid storeIdentity() const { return m_identity; }
    // The store opened, but its file, a journal file or its folder cannot be
    // written (mode, owner, read-only mount): every save of every context then
    // throws ModelStoreError::ReadOnly with readOnlyReason(), a sentence that
    // names the path. Fixed at open.
    bool isReadOnly() const;
    QString readOnlyReason() const;
    // Whether this open read the whole store file for damage. It does when
    // no earlier check vouches for the file as it is now: after anything
    // wrote the file since the store was last found sound (another program,
    // a run of this one that did not end cleanly), when the file was never
    // checked, or a week after the last check. Fixed at open.
    bool checkedWholeForDamage() const { return m_checkedWhole; }
    // Hands the main context (and the container) from the opening thread to
    // `target`, so a store can be opened on a worker and used by the interface
    // thread. Call it on the opening thread before anything else uses the main
    // context; the caller then hands the container itself over.
    void moveMainContextToThread(QThread *target);
    // Checkpoints of the write-ahead journal run so far. They run on a thread
    // of their own once the journal holds about 4 MB and the saves pause (or
    // it reached about 16 MB), not inside a save unless that thread got no
    // time until the journal reached twice that.
    quint64 checkpointsCompleted() const;
    // How often that thread started the journal over from its beginning
    // (after copying all of it), so that no save had to.
    quint64 journalRestarts() const;
    // Pages in the journal after the last save or start-over (1 right after
    // the thread started it over).
    int journalPages() const;

    // The context of the interface thread.
    ModelContext &mainContext() { return *m_main; }
    // A new context for the calling thread (background work).
    std::unique_ptr<ModelContext> makeContext();

    // The name of the store's metadata table and its version key.
    static constexpr const char *kMetaTable = "_meta";
    static constexpr const char *kVersionKey = "schemaVersion";
    static constexpr const char *kIdentityKey = "storeIdentity";

signals:
    // A context of this container saved; emitted on the saving thread.
    void didSave(quintptr sourceContext, const ModelChangeSet &changes);

private:
    friend class ModelContext;
    ModelContainer();

    std::shared_ptr<ModelStoreCore> m_core;
    std::unique_ptr<ModelContext> m_main;
    QString m_storedVersion;
    QUuid m_identity;
    bool m_checkedWhole = false;
};
