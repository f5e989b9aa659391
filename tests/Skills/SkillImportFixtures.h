#pragma once
// What the import and export tests of skills share: a notes folder of their
// own, files written with their folders, and real zip archives written by
// Python's zipfile module at test time (so the archives come from a writer
// that is not ours).
#include "oru/Skills/SkillLibrary.h"
#include "Platform/ZipTestSupport.h"
#include "SkillLibraryTestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace SkillImportFixtures {

inline constexpr const char *kDeviceId = "0123456789abcdef";

inline QByteArray skillText(const QString &name, const QString &description = QStringLiteral("Does one thing."))
{
    QByteArray text = "---\n";
    if (!name.isEmpty())
        text += "name: " + name.toUtf8() + "\n";
    text += "description: " + description.toUtf8() + "\n---\nFollow the steps.\n";
    return text;
}

// Writes `data` to `path`, making the folders on the way.
inline void writeFile(const QString &path, const QByteArray &data)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// A file of `size` bytes that takes no room on disk.
inline void writeSparse(const QString &path, qint64 size)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// Sets the modification time of `path` itself (a link is not followed).
inline void setModified(const QString &path, qint64 secondsSinceEpoch)
{
    const struct timeval times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

inline void makeLink(const QString &target, const QString &link)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

inline bool exists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Every name below `folder`, relative to it, links and hidden names included.
inline QStringList treeOf(const QString &folder)
{
    QStringList names;
    const QDir root(folder);
    const QStringList entries =
        root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : entries) {
        names.append(name);
        const QFileInfo info(root.filePath(name));
        if (info.isDir() && !info.isSymLink()) {
            for (const QString &inner : treeOf(root.filePath(name)))
                names.append(name + u'/' + inner);
        }
    }
    return names;
}

// One member of an archive Python writes. `mode` is the Unix mode kept in
// the archive (0120777 with the target as data makes a link). A "#" in the
// name becomes a NUL byte after Python has written it, since Python itself
// cuts names at NUL.
struct ZipMember
{
    QString name;
    QByteArray data;
    int mode = 0100644;
    bool deflate = true;
};

inline const char *kZipWriter = R"PY(
import base64, io, json, sys, zipfile
members = json.load(sys.stdin)
out = io.BytesIO()
with zipfile.ZipFile(out, 'w') as archive:
    for member in members:
        info = zipfile.ZipInfo(member['name'], (2024, 5, 1, 12, 0, 0))
        info.create_system = 3
        info.external_attr = member['mode'] << 16
        info.compress_type = zipfile.ZIP_DEFLATED if member['deflate'] else zipfile.ZIP_STORED
        archive.writestr(info, base64.b64decode(member['data']))
data = out.getvalue()
for member in members:
    if member.get('nul'):
        name = member['name'].encode()
        data = data.replace(name, name.replace(b'#', b'\0'))
sys.stdout.buffer.write(data)
)PY";

// Writes the archive of `members` to `path` with Python's zipfile.
inline void writeZip(const QString &path, const QList<ZipMember> &members)
{
    QJsonArray list;
    for (const ZipMember &member : members) {
        list.append(QJsonObject{{QStringLiteral("name"), member.name},
                                {QStringLiteral("data"), QString::fromLatin1(member.data.toBase64())},
                                {QStringLiteral("mode"), member.mode},
                                {QStringLiteral("deflate"), member.deflate},
                                {QStringLiteral("nul"), member.name.contains(u'#')}});
    }
    writeFile(path, ZipTest::python(QString::fromUtf8(kZipWriter), QJsonDocument(list).toJson()));
}

inline const char *kZipLister = R"PY(
import base64, io, json, sys, zipfile
with zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read())) as archive:
    bad = archive.testzip()
    if bad is not None:
        sys.exit('damaged member: ' + bad)
    print(json.dumps([[info.filename, base64.b64encode(archive.read(info)).decode()] for info in archive.infolist()]))
)PY";

// The members of the archive at `path` as Python's zipfile reads them (after
// checking every member's checksum), in archive order.
inline QList<std::pair<QString, QByteArray>> readZip(const QString &path)
{
    const QJsonArray list = QJsonDocument::fromJson(ZipTest::python(QString::fromUtf8(kZipLister), readFile(path))).array();
    QList<std::pair<QString, QByteArray>> members;
    for (const QJsonValue &value : list) {
        const QJsonArray pair = value.toArray();
        members.append({pair.at(0).toString(), QByteArray::fromBase64(pair.at(1).toString().toLatin1())});
    }
    return members;
}

// A notes folder of the test's own with a library on it.
class Notes
{
public:
    Notes() : m_notes(m_dir.filePath(QStringLiteral("Memory"))) { QDir().mkpath(m_notes); }

    SkillLibrary library() const { return SkillLibrary(m_notes, QString::fromLatin1(kDeviceId)); }
    const QString &folder() const { return m_notes; }
    QString skills() const { return m_notes + QStringLiteral("/Skills"); }
    QString skill(const QString &slug) const { return skills() + u'/' + slug; }
    // A place for sources and outside targets, beside the notes folder.
    QString outside(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_notes;
};

} // namespace SkillImportFixtures
