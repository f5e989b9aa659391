/*
 * Keeps typed settings in a mutex-guarded map and carries them to and from tagged JSON on disk. A
 * write through set() or remove() changes the map and raises a generation number under the lock,
 * then releases it before the storage hook and the change signal run. In the file-backed store
 * that hook starts a one-shot timer, whose expiry calls synchronize() to snapshot the map, encode
 * it and replace the file if the generation has moved since the last write. Loading happens once,
 * in the constructor, and a refusal there turns off later writes to the file.
 */
#include "oru/Platform/UserDefaults.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLoggingCategory &lcDefaults()
{
    return ORU_LOG_APP("defaults");
}


// Bounds the recursion of encode() and decode(), so extreme nesting ends in an exception instead
// of an exhausted stack. A top-level value counts as depth 1 when written but 0 when read, so
// nesting the writer accepts also passes the reader's check.
constexpr int kMaxDepth = 256;

// ---------------------------------------------------------------- file format

struct DecodeError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

Json::Value encode(const DefaultsValue &value, int depth);

Json::Value tagged(const char *type, Json::Value v)
{
    Json::Value out = Json::Value::object();
    out["t"] = type;
    out["v"] = std::move(v);
    return out;
}

// Gives the bare object without a tag of its own: synchronize() uses it for the whole file, and
// encode() for the body of a nested dictionary, which it then tags.
Json::Value encodeDictionary(const DefaultsDictionary &dictionary, int depth)
{
    Json::Value out = Json::Value::object();
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        out[it.key().toStdString()] = encode(it.value(), depth + 1);
    return out;
}

// The tag comes from the variant's index and the payload from visiting the variant. The integer 5
// becomes {"t":"int","v":5}, and an array holding true becomes
// {"t":"array","v":[{"t":"bool","v":true}]}, since elements carry tags too.
Json::Value encode(const DefaultsValue &value, int depth)
{
    if (depth > kMaxDepth)
        throw Json::WriteError("value nested too deeply");
    const char *type = DefaultsValue::typeName(value.type());
    return std::visit(
        [&](const auto &v) -> Json::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return tagged(type, v);
            } else if constexpr (std::is_same_v<T, qint64>) {
                return tagged(type, static_cast<std::int64_t>(v));
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON numbers cannot express NaN or the infinities, so these go out as strings
                // under the double tag, and decode() maps the same three strings back.
                if (std::isnan(v))
                    return tagged(type, "nan");
                if (std::isinf(v))
                    return tagged(type, v > 0 ? "inf" : "-inf");
                return tagged(type, v);
            } else if constexpr (std::is_same_v<T, QString>) {
                return tagged(type, Json::fromQString(v));
            } else if constexpr (std::is_same_v<T, QByteArray>) {
                return tagged(type, Json::fromBase64(v));
            } else if constexpr (std::is_same_v<T, QDateTime>) {
                return tagged(type, Json::fromQString(Json::writeDate(v, Json::DateFormat::Milliseconds)));
            } else if constexpr (std::is_same_v<T, DefaultsArray>) {
                Json::Value array = Json::Value::array();
                for (const DefaultsValue &element : v)
                    array.push_back(encode(element, depth + 1));
                return tagged(type, std::move(array));
            } else {
                // Only DefaultsDictionary is left for this branch. The depth is passed on
                // unchanged because encodeDictionary() adds the one itself.
                return tagged(type, encodeDictionary(v, depth));
            }
        },
        value.storage());
}

DefaultsValue decode(const Json::Value &entry, int depth);

DefaultsDictionary decodeDictionary(const Json::Value &object, int depth)
{
    DefaultsDictionary out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(QString::fromStdString(it.key()), decode(it.value(), depth + 1));
    return out;
}

// Throws on a mismatch between tag and payload instead of converting. The exception travels up to
// the loop in load(), so one bad element deep inside an array or dictionary drops the whole
// top-level setting that holds it.
DefaultsValue decode(const Json::Value &entry, int depth)
{
    if (depth > kMaxDepth)
        throw DecodeError("nested too deeply");
    // The order of these tests matters: the members are looked up only once the entry is known to
    // be an object that has them.
    if (!entry.is_object() || !entry.contains("t") || !entry.contains("v") || !entry["t"].is_string())
        throw DecodeError("not a tagged value");
    const std::string &type = entry["t"].get_ref<const std::string &>();
    const Json::Value &v = entry["v"];
    if (type == "bool") {
        if (!v.is_boolean())
            throw DecodeError("bool expected");
        return DefaultsValue(v.get<bool>());
    }
    if (type == "int") {
        // Integers held as signed are taken as they are; those held as unsigned must first fit in
        // qint64. So 9223372036854775807 is accepted, while 9223372036854775808 throws instead of
        // wrapping to a negative number. A fraction such as 1.5 matches neither test and throws as
        // well.
        if (v.is_number_integer() && !v.is_number_unsigned())
            return DefaultsValue(static_cast<qint64>(v.get<std::int64_t>()));
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return DefaultsValue(static_cast<qint64>(v.get<std::uint64_t>()));
        throw DecodeError("int expected");
    }
    if (type == "double") {
        // Any JSON number will do here, so a double that stands in the file as 3 still reads back
        // as the double 3.0: the tag decides the type, not the spelling of the number.
        if (v.is_number())
            return DefaultsValue(v.get<double>());
        if (v.is_string()) {
            const std::string &s = v.get_ref<const std::string &>();
            if (s == "nan")
                return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
            if (s == "inf")
                return DefaultsValue(std::numeric_limits<double>::infinity());
            if (s == "-inf")
                return DefaultsValue(-std::numeric_limits<double>::infinity());
        }
        throw DecodeError("double expected");
    }
    if (type == "string") {
        if (!v.is_string())
            throw DecodeError("string expected");
        return DefaultsValue(Json::toQString(v));
    }
    if (type == "data") {
        try {
            return DefaultsValue(Json::base64Bytes(v));
        } catch (const Json::TypeError &) {
            throw DecodeError("base64 expected");
        }
    }
    if (type == "date") {
        if (!v.is_string())
            throw DecodeError("date expected");
        const QString text = Json::toQString(v);
        // An empty text stands for an invalid date and is kept as one; it does not count as
        // damage, unlike a text that readDate() rejects.
        if (text.isEmpty())
            return DefaultsValue(QDateTime());
        const std::optional<QDateTime> date = Json::readDate(text, true);
        if (!date)
            throw DecodeError("date expected");
        return DefaultsValue(*date);
    }
    if (type == "array") {
        if (!v.is_array())
            throw DecodeError("array expected");
        DefaultsArray out;
        out.reserve(qsizetype(v.size()));
        for (const Json::Value &element : v)
            out.append(decode(element, depth + 1));
        return DefaultsValue(out);
    }
    if (type == "dict") {
        if (!v.is_object())
            throw DecodeError("object expected");
        return DefaultsValue(decodeDictionary(v, depth));
    }
    // An unrecognised tag counts as damage: load() drops the entry, but first-hand evidence of it
    // stays in the copy of the file that load() then tries to keep.
    throw DecodeError("unknown type");
}

// Picks a free "<file>.corrupt-<stamp>[-n]" name and moves (or copies) the file there.
QString setAside(const QString &filePath, bool copy)
{
    // The stamp is taken once, and the loop varies only the suffix: the bare stamp first, then
    // "-1" up to "-99". An empty result means nothing was set aside, which load() takes as a
    // reason never to write over the original.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString target = filePath + QStringLiteral(".corrupt-") + stamp;
        if (attempt > 0)
            target += QLatin1Char('-') + QString::number(attempt);
        if (copy) {
            // QFile::copy() does not overwrite, but its plain failure would end the search.
            // Testing first lets a taken name lead on to the next suffix.
            if (QFileInfo::exists(target))
                continue;
            if (!QFile::copy(filePath, target))
                return {};
            // A copy takes the mode of the file copied; the settings are private.
            PrivateFiles::narrow(target);
            // The copy is synced before its name is returned, because the next successful write
            // replaces the original, the other holder of the damaged entries.
            FileOps::syncFile(target);
            FileOps::syncFolder(QFileInfo(filePath).absolutePath());
            return target;
        }
        const FileOps::Result r = FileOps::renameExclusive(filePath, target);
        if (r.ok) {
            FileOps::syncFolder(QFileInfo(filePath).absolutePath());
            return target;
        }
        // Only a name already taken is worth another attempt; a different error would most likely
        // meet the next suffix too, so it ends the search.
        if (r.error != EEXIST) {
            qCWarning(lcDefaults()) << "cannot move the corrupt settings file aside:" << qt_error_string(r.error);
            return {};
        }
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------- DefaultsValue

DefaultsValue::DefaultsValue(const QDateTime &date)
    : m_storage(date.isValid() ? date.toUTC() : QDateTime())
{
}

// These names are written into the file and compared in decode(), so changing one makes existing
// settings of that type unreadable. The switch has no default, which lets the compiler warn when
// an enumerator is added without a name.
const char *DefaultsValue::typeName(Type type)
{
    switch (type) {
    case Type::Bool: return "bool";
    case Type::Int: return "int";
    case Type::Double: return "double";
    case Type::String: return "string";
    case Type::Data: return "data";
    case Type::Date: return "date";
    case Type::Array: return "array";
    case Type::Dictionary: return "dict";
    }
    return "unknown";
}

// ---------------------------------------------------------------- UserDefaults

UserDefaults::UserDefaults(QObject *parent)
    : QObject(parent)
{
}

// Runs after the derived destructor, so a file-backed store has already made its final write by
// the time it leaves the slot.
UserDefaults::~UserDefaults()
{
    ServiceSlot<UserDefaults>::uninstall(this);
}

// Returns a copy made under the lock, so the result stays valid when another thread changes or
// removes the key right afterwards.
std::optional<DefaultsValue> UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return *it;
}

std::optional<UserDefaults::Type> UserDefaults::typeOf(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_values.constFind(key);
    if (it == m_values.cend())
        return std::nullopt;
    return it->type();
}

// Rests on a single typeOf() call, so absence and type come from the same look at the map. It must
// not hold m_mutex itself: the mutex is not recursive and typeOf() locks it.
UserDefaults::Presence UserDefaults::presence(const QString &key, Type type) const
{
    const std::optional<Type> actual = typeOf(key);
    if (!actual)
        return Presence::Absent;
    return *actual == type ? Presence::Present : Presence::OtherType;
}

bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

// QMap is implicitly shared, so this is cheap under the lock; the entries are duplicated only if
// one side is modified while both exist.
DefaultsDictionary UserDefaults::snapshot() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

// As in the other typed reads, value() copies under the lock and the type test runs on that copy
// with no lock held. A stored integer 1 gives nullopt here, not true.
std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toBool() : std::nullopt;
}

std::optional<qint64> UserDefaults::int64Value(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toInt64() : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toDouble() : std::nullopt;
}

std::optional<QString> UserDefaults::stringValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toString() : std::nullopt;
}

std::optional<QByteArray> UserDefaults::dataValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toData() : std::nullopt;
}

std::optional<QDateTime> UserDefaults::dateValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toDate() : std::nullopt;
}

std::optional<DefaultsArray> UserDefaults::arrayValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toArray() : std::nullopt;
}

std::optional<DefaultsDictionary> UserDefaults::dictionaryValue(const QString &key) const
{
    const auto v = value(key);
    return v ? v->toDictionary() : std::nullopt;
}

// A stored false wins over a fallback of true, because value_or() asks only whether there is a
// bool, not what it is.
bool UserDefaults::boolOr(const QString &key, bool fallback) const
{
    return boolValue(key).value_or(fallback);
}

qint64 UserDefaults::int64Or(const QString &key, qint64 fallback) const
{
    return int64Value(key).value_or(fallback);
}

double UserDefaults::doubleOr(const QString &key, double fallback) const
{
    return doubleValue(key).value_or(fallback);
}

QString UserDefaults::stringOr(const QString &key, const QString &fallback) const
{
    return stringValue(key).value_or(fallback);
}

QByteArray UserDefaults::dataOr(const QString &key, const QByteArray &fallback) const
{
    return dataValue(key).value_or(fallback);
}

void UserDefaults::set(const QString &key, const DefaultsValue &value)
{
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_values.find(key);
        // An equal value returns before the generation moves, so it causes neither a file write
        // nor a signal. A NaN double never equals itself, so storing it again does count as a
        // change.
        if (it != m_values.end() && *it == value)
            return;
        m_values.insert(key, value);
        // Raised under the same lock as the insertion, so that synchronize() can pair a snapshot
        // with the exact number that describes it.
        ++m_generation;
    }
    // Both calls come after the lock's scope has closed. On the store's thread, observers run
    // inside notify() and may read or set keys, which would deadlock if m_mutex were still held.
    contentsChanged();
    notify(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_values.remove(key) == 0)
            return;
        ++m_generation;
    }
    contentsChanged();
    notify(key);
}

bool UserDefaults::setDurably(const QString &key, const DefaultsValue &value)
{
    set(key, value);
    // Called even when set() found nothing to change, since an earlier write may still be pending.
    // It flushes all pending keys, not just this one.
    return synchronize();
}

bool UserDefaults::removeDurably(const QString &key)
{
    remove(key);
    return synchronize();
}

QMetaObject::Connection UserDefaults::observe(const QString &key, const QObject *ctx,
                                              std::function<void()> callback)
{
    // Naming ctx as the receiver is what delivers the callback on its thread and ends the
    // connection with it. The callback gets no value and must read the store; when delivery is
    // queued, it may find a value newer than the change that triggered it.
    return connect(this, &UserDefaults::changed, ctx,
                   [key, callback = std::move(callback)](const QString &changedKey) {
                       if (changedKey == key)
                           callback();
                   });
}

// Compares with the thread the store belongs to, not the one that created it. The queued form
// captures the key by value, because the caller's reference may be gone by the time the event
// runs.
void UserDefaults::notify(const QString &key)
{
    if (QThread::currentThread() == thread()) {
        emit changed(key);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, key] { emit changed(key); }, Qt::QueuedConnection);
}

UserDefaults &UserDefaults::standard()
{
    // Without a composition root: the person's settings file, kept for the
    // life of the process; pending changes are written when the application quits.
    return ServiceSlot<UserDefaults>::get([] {
        auto *defaults = new FileUserDefaults(FileUserDefaults::standardPath());
        if (QCoreApplication *app = QCoreApplication::instance()) {
            // First use may happen on any thread, but the write timer needs a running event loop.
            // The timer is a child of the store and moves along with it.
            if (defaults->thread() != app->thread())
                defaults->moveToThread(app->thread());
            // Nothing here deletes the store, so the flush at quit cannot be left to its
            // destructor.
            QObject::connect(app, &QCoreApplication::aboutToQuit, defaults,
                             [defaults] { defaults->synchronize(); });
        }
        return defaults;
    });
}

void UserDefaults::install(UserDefaults *defaults)
{
    ServiceSlot<UserDefaults>::install(defaults);
}

QString FileUserDefaults::standardPath()
{
    return AppPaths::applicationSupport() + QStringLiteral("/defaults.json");
}

// ---------------------------------------------------------------- MemoryUserDefaults

MemoryUserDefaults::MemoryUserDefaults(QObject *parent)
    : UserDefaults(parent)
{
}

MemoryUserDefaults::MemoryUserDefaults(const DefaultsDictionary &initial, QObject *parent)
    : UserDefaults(parent)
{
    // Filled directly instead of through set(): nobody can be connected yet, and the generation
    // stays at 0.
    for (auto it = initial.cbegin(); it != initial.cend(); ++it)
        m_values.insert(it.key(), DefaultsValue(it.value()));
}

// The flag affects only the reported result. With failing on, setDurably() returns false while the
// new value is already in the map.
bool MemoryUserDefaults::synchronize()
{
    return !m_failing.load();
}

void MemoryUserDefaults::setFailing(bool failing)
{
    m_failing.store(failing);
}

// ---------------------------------------------------------------- FileUserDefaults

FileUserDefaults::FileUserDefaults(const QString &filePath, QObject *parent)
    : UserDefaults(parent)
    , m_filePath(QFileInfo(filePath).absoluteFilePath())
{
    // Runs while m_timer is still null. That works because load() fills m_values directly; going
    // through set() would reach scheduleWrite() and use the null timer.
    load();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    m_timer->setInterval(kWriteDelayMs);
    connect(m_timer, &QTimer::timeout, this, [this] { synchronize(); });
}

FileUserDefaults::~FileUserDefaults()
{
    // The last write has to happen here and not in the base destructor, where synchronize() is
    // pure virtual again and the path and write mutex are already destroyed.
    synchronize();
}

namespace {

// What reading the settings file gave: its bytes, nothing (no file), or why
// it was refused.
struct SettingsRead
{
    // Kept apart from a refusal because the outcomes differ: a missing file leaves the store
    // writable, a refused one does not.
    bool missing = false;
    QByteArray bytes;
    QString refusal;
};

// Reads the settings file only when it is what it should be: a regular file
// of reasonable size reached without following a link. A link (even to a
// good file), a FIFO, a device, a folder or a huge file is never followed or
// read to the end, so loading can neither hang nor take minutes.
SettingsRead readSettingsFile(const QString &path)
{
    SettingsRead out;
    // O_NOFOLLOW makes opening a link fail with ELOOP, O_NONBLOCK keeps a FIFO without a writer
    // from blocking the open, and O_CLOEXEC keeps the descriptor out of programs the process
    // starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Nothing there (also when a folder on the way is a file).
        if (error == ENOENT || error == ENOTDIR)
            out.missing = true;
        else if (error == ELOOP)
            out.refusal = QStringLiteral("it is a symbolic link");
        else
            out.refusal = qt_error_string(error);
        return out;
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the type and size belong to the very file
    // that is read below, even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd, &st) != 0) {
        out.refusal = qt_error_string(errno);
    } else if (!S_ISREG(st.st_mode)) {
        out.refusal = QStringLiteral("it is not a regular file");
    } else if (st.st_size > FileUserDefaults::kMaxFileBytes) {
        out.refusal = QStringLiteral("it is larger than %1 bytes").arg(FileUserDefaults::kMaxFileBytes);
    } else {
        // One byte more than allowed shows a file that grew since fstat.
        out.bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype filled = 0;
        // One read may return less than asked, hence the loop. A 100-byte file gets a 101-byte
        // buffer: 100 bytes arrive, the next read returns 0 and ends the loop, and truncate() cuts
        // the buffer back to 100. A file at the size limit that has grown fills the extra byte and
        // is refused.
        while (filled < out.bytes.size()) {
            const ssize_t n = ::read(fd, out.bytes.data() + filled, size_t(out.bytes.size() - filled));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                out.refusal = qt_error_string(errno);
                break;
            }
            if (n == 0)
                break;
            filled += n;
            if (filled > FileUserDefaults::kMaxFileBytes) {
                out.refusal = QStringLiteral("it is larger than %1 bytes").arg(FileUserDefaults::kMaxFileBytes);
                break;
            }
        }
        out.bytes.truncate(filled);
    }
    ::close(fd);
    // A read that failed halfway must not leave partial bytes that could pass for contents.
    if (!out.refusal.isEmpty())
        out.bytes.clear();
    return out;
}

} // namespace

// Called only from the constructor, before other threads can know the store, so m_values is filled
// without the lock. The generation stays equal to the written one, so loading alone never triggers
// a write, even when entries were dropped.
void FileUserDefaults::load()
{
    // A settings file an older version left readable to others is made private.
    if (const FileOps::Result narrowed = PrivateFiles::narrow(m_filePath); !narrowed)
        qCWarning(lcDefaults()) << "cannot make the settings file private:" << qt_error_string(narrowed.error)
                                << "- it is read as it is";
    const SettingsRead read = readSettingsFile(m_filePath);
    // Leaves m_loadRefused false, so the first change creates the file.
    if (read.missing)
        return;
    if (!read.refusal.isEmpty()) {
        qCWarning(lcDefaults()) << "cannot read the settings file" << Log::masked(m_filePath) << "because"
                                << read.refusal << "- settings start empty and the file will not be replaced";
        m_unreadableReason = read.refusal;
        m_loadRefused = true;
        return;
    }
    const QByteArray &bytes = read.bytes;

    const std::optional<Json::Value> document = Json::tryParse(bytes);
    if (!document || !document->is_object()) {
        // Moved, not copied: no entry can be taken from it, and its name becomes free for a new
        // file.
        m_corruptMovedTo = setAside(m_filePath, false);
        if (m_corruptMovedTo.isEmpty()) {
            qCWarning(lcDefaults()) << "the settings file" << Log::masked(m_filePath)
                                  << "is unreadable and could not be moved aside - it will not be replaced";
            m_unreadableReason = QStringLiteral("it is not a settings file and could not be moved aside");
            m_loadRefused = true;
        } else {
            qCWarning(lcDefaults()) << "the settings file was unreadable; moved it aside to" << Log::masked(m_corruptMovedTo);
        }
        return;
    }

    int bad = 0;
    // The try block sits inside the loop so that a damaged entry costs only itself and the rest
    // still load.
    for (auto it = document->begin(); it != document->end(); ++it) {
        try {
            m_values.insert(QString::fromStdString(it.key()), decode(it.value(), 0));
        } catch (const std::exception &error) {
            ++bad;
            qCWarning(lcDefaults()) << "dropping unreadable setting" << QString::fromStdString(it.key()) << error.what();
        }
    }
    if (bad > 0) {
        // Copied, not moved, because the readable settings live in the original until the next
        // write. If no copy can be made, they remain usable in memory but writing is turned off,
        // as a write would erase the damaged entries for good.
        m_corruptMovedTo = setAside(m_filePath, true);
        if (m_corruptMovedTo.isEmpty()) {
            qCWarning(lcDefaults()) << "could not keep a copy of the settings file" << Log::masked(m_filePath)
                                  << "- it will not be replaced";
            m_unreadableReason = QStringLiteral("some settings in it are damaged and no copy of it could be kept");
            m_loadRefused = true;
        } else {
            qCWarning(lcDefaults()) << bad << "settings were unreadable; kept a copy of the file at" << Log::masked(m_corruptMovedTo);
        }
    }
}

bool FileUserDefaults::synchronize()
{
    if (m_loadRefused)
        return false;
    // Held through the whole write, while m_mutex is taken only briefly inside it, so other
    // threads can read and set values during disk access. Keep this order: taking m_writeMutex
    // while holding m_mutex could deadlock. A second caller waits here and then often finds its
    // change already written.
    QMutexLocker writeLock(&m_writeMutex);
    DefaultsDictionary values;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        if (m_generation == m_writtenGeneration)
            return true;
        values = m_values;
        generation = m_generation;
    }

    QByteArray bytes;
    try {
        Json::WriteOptions options;
        options.pretty = true;
        bytes = Json::write(encodeDictionary(values, 0), options);
        bytes += '\n';
    } catch (const std::exception &error) {
        qCWarning(lcDefaults()) << "cannot encode the settings:" << error.what();
        return false;
    }

    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QFileInfo::exists(folder) && !PrivateFiles::makeFolder(folder)) {
        qCWarning(lcDefaults()) << "cannot create the settings folder" << Log::masked(folder);
        return false;
    }
    const FileOps::Result result = FileOps::writeAtomically(m_filePath, bytes, 0600);
    // Returning before the written generation is updated keeps the change pending. No timer is
    // started here, so the next attempt comes with a later change, an explicit call or the
    // destructor.
    if (!result.ok) {
        qCWarning(lcDefaults()) << "cannot write the settings file" << Log::masked(m_filePath) << qt_error_string(result.error);
        return false;
    }
    // Records the snapshot's number, not the current one. If generation 7 was captured and a set()
    // during the write made it 8, then 7 is stored, and the next call sees the difference and
    // writes again.
    m_writtenGeneration = generation;
    return true;
}

void FileUserDefaults::contentsChanged()
{
    scheduleWrite();
}

void FileUserDefaults::scheduleWrite()
{
    if (m_loadRefused)
        return;
    if (QThread::currentThread() == thread()) {
        // A running timer is left alone, so a burst is written about kWriteDelayMs after its first
        // change; restarting it each time could put the write off indefinitely.
        if (!m_timer->isActive())
            m_timer->start();
        return;
    }
    // A QTimer may be started only from its own thread, so the request is queued. The flag lets
    // many writes from other threads share one queued event.
    if (m_timerRequested.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the timer is checked, so a change arriving from now on can queue a
            // fresh request instead of relying on this one.
            m_timerRequested.store(false);
            if (!m_timer->isActive())
                m_timer->start();
        },
        Qt::QueuedConnection);
}
