#pragma once
// The "Keys" part of a skill's sheet: the secret names the skill declares,
// whether each has a value on this device, a field to type a value once and
// save it, and a way to remove a saved value. The editor learns only whether
// a name has a value; a saved value never comes back to the screen.
//
// All state lives on the interface thread; the keyring is reached only from
// workers (the listing, and every save and removal through the store's
// runAfterRecovery). Saves and removals of one name run strictly one after
// another; different names may run side by side.
#include "oru/Platform/Async.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class MemoryStore;
struct Skill;

class SkillSecretsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by a skill's sheet")
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString missingLine READ missingLine NOTIFY entriesChanged)
    Q_PROPERTY(bool showsMissing READ showsMissing NOTIFY entriesChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    Q_PROPERTY(QString saveLabel READ saveLabel CONSTANT)
    Q_PROPERTY(QString removeLabel READ removeLabel CONSTANT)
public:
    struct Entry
    {
        QString name;
        bool isSet = false;
        bool reserved = false;
        bool operator==(const Entry &other) const = default;
    };

    // The keyring work, each run on a worker. Failures throw the store's or
    // the secrets' refusal.
    struct Operations
    {
        // The names that have a value for the slug.
        std::function<QStringList(const QString &slug)> names;
        // Saves a value (the store trims and checks it) for the name.
        std::function<void(const QString &value, const QString &name, const QString &slug)> save;
        std::function<void(const QString &name, const QString &slug)> remove;
        // Whether a name can never be handed to a command.
        std::function<bool(const QString &name)> reserved;
    };
    static Operations storeOperations(MemoryStore *store);

    // What a save or removal runs against the store.
    using Work = std::function<void()>;

    enum Role {
        NameRole = Qt::UserRole + 1,
        ReservedRole,
        ReservedTextRole,
        IsSetRole,
        StatusTextRole,
        StatusWarnsRole,
        BusyRole,
        ShowsRemoveRole,
        ValueAccessibleNameRole,
        RemoveAccessibleNameRole,
    };

    SkillSecretsModel(const Skill &skill, MemoryStore *store, std::optional<Operations> operations = std::nullopt,
                      QObject *parent = nullptr);
    ~SkillSecretsModel() override;

    // ---- list model
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // ---- state
    const QList<Entry> &entries() const { return m_entries; }
    const std::optional<QString> &notice() const { return m_notice; }
    QString noticeText() const { return m_notice.value_or(QString()); }
    bool hasNotice() const { return m_notice.has_value(); }
    const QSet<QString> &busy() const { return m_busy; }
    const QString &slug() const { return m_slug; }
    // Names neither set nor reserved, in declared order.
    QStringList unsetNames() const;
    QString missingLine() const;
    bool showsMissing() const { return !unsetNames().isEmpty(); }

    QString heading() const;
    QString placeholder() const;
    QString saveLabel() const;
    QString removeLabel() const;
    static QString reservedText();
    static QString setText();
    static QString notSetText();

    // Called after every successful save or removal (the sheet passes on the
    // skills list's refresh of its "Needs setup" marks).
    std::function<void()> changed;

    // Re-reads which names have a value. A failure keeps the entries and
    // says so in the notice; a success never clears an earlier notice.
    QCoro::Task<void> refresh();
    // Runs one save (isSet true) or removal (false) for a name after any
    // earlier one for that name; true on success.
    QCoro::Task<bool> perform(QString name, bool isSet, Work work);

    // ---- what a row does
    // What the person typed into the row's field.
    Q_INVOKABLE void setDraft(const QString &name, const QString &text);
    QString draft(const QString &name) const { return m_drafts.value(name); }
    // Save or Return: nothing while the name is busy.
    QCoro::Task<bool> saveRow(QString name);
    QCoro::Task<bool> removeRow(QString name);
    Q_INVOKABLE void save(const QString &name);
    Q_INVOKABLE void remove(const QString &name);
    // "Save" is offered for a typed text while the name is not busy.
    Q_INVOKABLE bool canSave(const QString &typed, bool busy) const;
    // The section came on screen.
    Q_INVOKABLE void appeared();

signals:
    void entriesChanged();
    void noticeChanged();
    void busyChanged();
    // The field of `name` is to be emptied (its saved text is in the keyring now).
    void clearField(const QString &name);
    // A save or removal ended (for tests).
    void operationEnded(const QString &name, bool succeeded);
    void refreshed();

private:
    struct Running;
    void setEntries(const QList<Entry> &entries);
    void setNotice(const std::optional<QString> &notice);
    void setBusy(const QString &name, bool busy);
    int rowOf(const QString &name) const;

    QPointer<MemoryStore> m_store;
    Operations m_operations;
    QString m_slug;
    QList<Entry> m_entries;
    std::optional<QString> m_notice;
    QSet<QString> m_busy;
    // The latest save or removal of each name; the next one waits for it.
    QHash<QString, std::shared_ptr<Running>> m_last;
    QHash<QString, QString> m_drafts;
    CancelSource m_life;
};
