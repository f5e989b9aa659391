#pragma once
// The typed settings store ("user defaults").
//
// Keys are strings; each value has one of eight types (bool, 64-bit integer,
// double, string, data, date, array, dictionary). Reads are strict: a typed
// read of a key holding another type gives nullopt / the fallback, and
// `presence(key, type)` / `typeOf(key)` tell "absent" from "present with
// another type". An integer never reads as a double nor the other way round.
//
// Writes change the in-memory value at once; a store backed by a file writes it
// out shortly after (coalesced), on `synchronize()`, and on destruction.
// `setDurably()` / `removeDurably()` return only once the change is on disk.
//
// Change notification: `changed(key)` is emitted once per write that changes a
// key's value (set to a different value, or removal of a present key). Setting
// a key to the value it already holds emits nothing. Writes from another
// thread emit on the store's own thread through a queued invocation; writes on
// the store's thread emit before set()/remove() return.
//
// Every member is thread-safe.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <concepts>
#include <functional>
#include <optional>
#include <variant>

class QTimer;

class DefaultsValue;
using DefaultsArray = QList<DefaultsValue>;
using DefaultsDictionary = QMap<QString, DefaultsValue>;

// One stored value. Dates are kept in UTC with millisecond precision (a date
// with finer precision or another time zone is converted when stored).
class DefaultsValue
{
public:
    enum class Type { Bool, Int, Double, String, Data, Date, Array, Dictionary };
    using Storage = std::variant<bool, qint64, double, QString, QByteArray, QDateTime,
                                 DefaultsArray, DefaultsDictionary>;

    DefaultsValue() : m_storage(false) {}
    DefaultsValue(bool value) : m_storage(value) {}
    template<std::integral I>
        requires(!std::same_as<I, bool>)
    DefaultsValue(I value) : m_storage(static_cast<qint64>(value)) {}
    DefaultsValue(double value) : m_storage(value) {}
    DefaultsValue(float value) : m_storage(static_cast<double>(value)) {}
    DefaultsValue(const QString &value) : m_storage(value) {}
    DefaultsValue(const char *utf8) : m_storage(QString::fromUtf8(utf8)) {}
    DefaultsValue(QLatin1StringView latin1) : m_storage(QString(latin1)) {}
    DefaultsValue(const QByteArray &data) : m_storage(data) {}
    DefaultsValue(const QDateTime &date);
    DefaultsValue(const DefaultsArray &array) : m_storage(array) {}
    DefaultsValue(const DefaultsDictionary &dictionary) : m_storage(dictionary) {}

    Type type() const { return static_cast<Type>(m_storage.index()); }
    const Storage &storage() const { return m_storage; }

    // nullopt when the value has another type.
    std::optional<bool> toBool() const { return get<bool>(); }
    std::optional<qint64> toInt64() const { return get<qint64>(); }
    std::optional<double> toDouble() const { return get<double>(); }
    std::optional<QString> toString() const { return get<QString>(); }
    std::optional<QByteArray> toData() const { return get<QByteArray>(); }
    std::optional<QDateTime> toDate() const { return get<QDateTime>(); }
    std::optional<DefaultsArray> toArray() const { return get<DefaultsArray>(); }
    std::optional<DefaultsDictionary> toDictionary() const { return get<DefaultsDictionary>(); }

    // Same type and same value (dates compare as instants; doubles by value,
    // so NaN is never equal to itself).
    bool operator==(const DefaultsValue &other) const = default;

    // The raw type name used in the file format: "bool", "int", "double",
    // "string", "data", "date", "array", "dict".
    static const char *typeName(Type type);

private:
    template<typename T>
    std::optional<T> get() const
    {
        if (const T *p = std::get_if<T>(&m_storage))
            return *p;
        return std::nullopt;
    }

    Storage m_storage;
};

class UserDefaults : public QObject
{
    Q_OBJECT
public:
    using Type = DefaultsValue::Type;
    enum class Presence { Absent, Present, OtherType };

    ~UserDefaults() override;

    // ---- reads
    std::optional<DefaultsValue> value(const QString &key) const;
    std::optional<Type> typeOf(const QString &key) const;
    Presence presence(const QString &key, Type type) const;
    bool contains(const QString &key) const;
    QStringList keys() const;
    DefaultsDictionary snapshot() const;

    // nullopt when absent or of another type (see presence() to tell which).
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> int64Value(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> stringValue(const QString &key) const;
    std::optional<QByteArray> dataValue(const QString &key) const;
    std::optional<QDateTime> dateValue(const QString &key) const;
    std::optional<DefaultsArray> arrayValue(const QString &key) const;
    std::optional<DefaultsDictionary> dictionaryValue(const QString &key) const;

    // The fallback when absent or of another type.
    bool boolOr(const QString &key, bool fallback) const;
    qint64 int64Or(const QString &key, qint64 fallback) const;
    double doubleOr(const QString &key, double fallback) const;
    QString stringOr(const QString &key, const QString &fallback = {}) const;
    QByteArray dataOr(const QString &key, const QByteArray &fallback = {}) const;

    // ---- writes
    void set(const QString &key, const DefaultsValue &value);
    void remove(const QString &key);

    // Writes every pending change to durable storage now. False on I/O
    // failure (the changes stay in memory and are retried on the next write).
    virtual bool synchronize() = 0;

    // set()/remove() followed by synchronize(): returns only after the change
    // is on disk. False on I/O failure; the in-memory value is changed either way.
    bool setDurably(const QString &key, const DefaultsValue &value);
    bool removeDurably(const QString &key);

    // Calls `callback` on ctx's thread whenever `key` changes; the connection
    // ends when ctx is destroyed (or on QObject::disconnect).
    QMetaObject::Connection observe(const QString &key, const QObject *ctx,
                                    std::function<void()> callback);

    // ---- the process-wide instance
    // The installed store; without one the person's settings file
    // (FileUserDefaults::standardPath()), made on first use.
    static UserDefaults &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(UserDefaults *defaults);

signals:
    void changed(const QString &key);

protected:
    explicit UserDefaults(QObject *parent = nullptr);

    // Called (with the lock released) after a write changed the contents.
    virtual void contentsChanged() {}

    // Lock-protected access for subclasses.
    mutable QMutex m_mutex;
    DefaultsDictionary m_values; // guarded by m_mutex
    quint64 m_generation = 0;    // guarded by m_mutex; bumped on every change

private:
    void notify(const QString &key);
};

// In-memory store for tests: synchronize() always succeeds.
class MemoryUserDefaults : public UserDefaults
{
    Q_OBJECT
public:
    explicit MemoryUserDefaults(QObject *parent = nullptr);
    explicit MemoryUserDefaults(const DefaultsDictionary &initial, QObject *parent = nullptr);
    bool synchronize() override;

    // Makes synchronize()/setDurably() report failure (to test callers' rules).
    void setFailing(bool failing);

private:
    std::atomic<bool> m_failing{false};
};

// Store persisted in one JSON file.
//
// File format: one JSON object, key -> {"t": type, "v": value}, with type one
// of "bool", "int" (JSON integer), "double" (JSON number; "nan", "inf" and
// "-inf" as strings), "string", "data" (standard base64), "date" (ISO-8601
// UTC with milliseconds, "" for an invalid date), "array" (JSON array of
// tagged values) and "dict" (JSON object of tagged values).
//
// Loading: a missing file is an empty store. A file that is not valid JSON (or
// not an object) is renamed to "<file>.corrupt-<yyyyMMddTHHmmsszzzZ>" and the
// store starts empty. A file whose individual entries are malformed is copied
// to such a name and its readable entries are kept. Only a regular file of at
// most kMaxFileBytes, reached without following a symbolic link, is read;
// anything else (a link, a FIFO, a device, a folder, a larger file), and a
// file that cannot be read, is unreadable: the store starts empty and refuses
// to write (so the file or link is never replaced): synchronize() then
// returns false and isUnreadable() tells why.
//
// Writes are coalesced (kWriteDelayMs after the first pending change, on the
// store's thread) and replace the file atomically (mode 0600).
class FileUserDefaults : public UserDefaults
{
    Q_OBJECT
public:
    static constexpr int kWriteDelayMs = 200;
    // Far above any real settings file; a larger one is refused unread.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;

    explicit FileUserDefaults(const QString &filePath, QObject *parent = nullptr);
    // Where the person's settings file lives: "defaults.json" in the
    // application-support folder.
    static QString standardPath();
    // Writes pending changes out.
    ~FileUserDefaults() override;

    QString filePath() const { return m_filePath; }
    bool synchronize() override;

    // The name the corrupt file was moved/copied to at load, empty if none.
    QString corruptFileMovedTo() const { return m_corruptMovedTo; }
    // The file could not be read or was refused at load, so it is never
    // written: changes stay in memory for this session only.
    bool isUnreadable() const { return m_loadRefused; }
    // Why (for logs and the person), empty when readable.
    QString unreadableReason() const { return m_unreadableReason; }

protected:
    void contentsChanged() override;

private:
    void load();
    void scheduleWrite();

    const QString m_filePath;
    QString m_corruptMovedTo;
    QString m_unreadableReason;
    bool m_loadRefused = false;   // set once in the constructor
    QMutex m_writeMutex;          // serialises file writes
    quint64 m_writtenGeneration = 0; // guarded by m_writeMutex
    QTimer *m_timer = nullptr;
    std::atomic<bool> m_timerRequested{false};
};
