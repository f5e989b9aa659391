#pragma once
// A notes store over a temporary app storage folder and a second folder the
// person may link, with the settings kept in memory. Bookmarks are plain
// paths, so a removed folder stays linked and shows up as unreachable.
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace linkfixture {

// name -> text of every item of a folder, hidden ones included.
using Files = std::map<QString, QString>;

inline std::string described(const Files &files)
{
    std::string out;
    for (const auto &[name, text] : files)
        out += "\n  " + name.toStdString() + " = " + text.left(40).toStdString();
    return out.empty() ? std::string("\n  (empty)") : out;
}

using MemoryTest::pathBookmarks;
using MemoryTest::storeErrorOf;

class LinkedFolderFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(folder()));
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString folder() const { return root.path() + QStringLiteral("/Notes"); }

    static void put(const QString &where, const QString &name, const QString &text)
    {
        QFile file(where + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
        const QByteArray bytes = text.toUtf8();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    static Files files(const QString &where)
    {
        Files out;
        const QDir dir(where);
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            QFile file(dir.filePath(name));
            out[name] = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<unreadable>");
        }
        return out;
    }

    // Links `path` the way a finished link leaves the settings.
    void linkedTo(const QString &path)
    {
        location.linkFolder(path, location.folderIdentity(path));
    }

    std::optional<QByteArray> setting(const char *key) const { return defaults.dataValue(QString::fromLatin1(key)); }
    bool has(const char *key) const { return defaults.contains(QString::fromLatin1(key)); }

    // The revision once raises queued from other threads have arrived.
    qint64 settledRevision()
    {
        return MemoryTest::settledRevision(store);
    }

    static QString hashOf(const QString &text) { return MemoryFiles::contentHash(text); }

    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{appRoot(), &defaults, pathBookmarks()};
    MemoryStore store{location};
};

} // namespace linkfixture
