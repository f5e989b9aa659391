/*
 * Turns a path into a small JSON record that remembers which file or folder stood there, and later
 * checks whether the same one still does. Making a bookmark takes the device and inode numbers
 * from stat; resolving it runs stat on the stored path again and compares. A moved file is not
 * searched for. The access calls only keep a process-wide count.
 */
#include "oru/Platform/Bookmark.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>
#include <atomic>
#include <sys/stat.h>

namespace {

using JsonValue = nlohmann::ordered_json;

constexpr int kVersion = 1;

std::atomic<int> heldAccesses{0};

struct Stat
{
    FileOps::FileIdentity identity;
    bool isFolder = false;
};

std::optional<Stat> statPath(const QString &path)
{
    // stat follows symbolic links, so a bookmark made through a link carries the identity of the
    // link's target.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return Stat{{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)}, S_ISDIR(st.st_mode)};
}

std::optional<quint64> readUnsigned(const JsonValue &value)
{
    // Negative numbers, fractions and non-numbers give nullopt: 7 passes, -1 and 7.0 do not.
    if (value.is_number_unsigned())
        return value.get<quint64>();
    if (value.is_number_integer() && value.get<qint64>() >= 0)
        return static_cast<quint64>(value.get<qint64>());
    return std::nullopt;
}

} // namespace

QByteArray Bookmark::serialize() const
{
    JsonValue object = JsonValue::object();
    object["v"] = kVersion;
    object["path"] = path.toStdString();
    object["dev"] = identity.device;
    object["ino"] = identity.inode;
    object["folder"] = isFolder;
    // The replace handler keeps dump from throwing on invalid UTF-8; -1 selects compact output.
    const std::string text = object.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<Bookmark> Bookmark::make(const QString &rawPath)
{
    if (rawPath.isEmpty())
        return std::nullopt;
    // A relative path is fixed against the current directory now, so later directory changes don't
    // matter. In /home, "a/../b" becomes /home/b, worked out on the text alone.
    const QString path = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(rawPath));
    const auto info = statPath(path);
    if (!info)
        return std::nullopt;
    return Bookmark{path, info->identity, info->isFolder};
}

std::optional<Bookmark> Bookmark::deserialize(const QByteArray &data)
{
    // With exceptions off, malformed input comes back as a discarded value, tested next.
    const JsonValue object = JsonValue::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    const auto version = object.find("v");
    const auto path = object.find("path");
    const auto device = object.find("dev");
    const auto inode = object.find("ino");
    const auto folder = object.find("folder");
    if (version == object.end() || !version->is_number_integer() || version->get<qint64>() != kVersion)
        return std::nullopt;
    if (path == object.end() || !path->is_string() || device == object.end()
        || inode == object.end() || folder == object.end() || !folder->is_boolean())
        return std::nullopt;
    const auto dev = readUnsigned(*device);
    const auto ino = readUnsigned(*inode);
    if (!dev || !ino)
        return std::nullopt;
    const std::string &text = path->get_ref<const std::string &>();
    const QString decoded = QString::fromStdString(text);
    // An embedded null would end the C string given to stat early, so another path would be
    // checked.
    if (decoded.isEmpty() || !QDir::isAbsolutePath(decoded) || decoded.contains(QChar(u'\0')))
        return std::nullopt;
    return Bookmark{QDir::cleanPath(decoded), {*dev, *ino}, folder->get<bool>()};
}

std::optional<Bookmark::Resolution> Bookmark::resolve() const
{
    if (path.isEmpty())
        return std::nullopt;
    const auto info = statPath(path);
    if (!info)
        return std::nullopt;
    // The flag turns true when something else now occupies the path, such as a replacement file
    // with a new inode.
    return Resolution{path, info->identity != identity || info->isFolder != isFolder};
}

bool Bookmark::startAccessing() const
{
    heldAccesses.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void Bookmark::stopAccessing() const
{
    heldAccesses.fetch_sub(1, std::memory_order_relaxed);
}

int Bookmark::accessesHeld()
{
    return heldAccesses.load(std::memory_order_relaxed);
}

std::optional<Bookmark::Resolution> Bookmark::resolve(const QByteArray &data)
{
    const auto saved = deserialize(data);
    // Unreadable data and a path that fails stat both give nullopt.
    return saved ? saved->resolve() : std::nullopt;
}
