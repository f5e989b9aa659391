#pragma once
// A real temporary folder for the folder-walk tests: files, folders, links
// and pipes made by relative path, removed with the fixture.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

class FolderScanTestTree
{
public:
    FolderScanTestTree()
    {
        EXPECT_TRUE(m_dir.isValid());
        // The walk compares resolved paths; keep the tree's own path resolved
        // so expectations can be written against it.
        m_root = QDir(m_dir.path()).canonicalPath();
    }

    const QString &root() const { return m_root; }
    QString path(const QString &relative) const { return relative.isEmpty() ? m_root : m_root + u'/' + relative; }

    void folder(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))) << relative.toStdString(); }

    void file(const QString &relative, const QByteArray &contents = QByteArray("x")) const
    {
        const QString full = path(relative);
        QDir().mkpath(full.left(full.lastIndexOf(u'/')));
        QFile out(full);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << relative.toStdString();
        ASSERT_EQ(out.write(contents), contents.size());
    }

    // A file of `size` bytes without writing them (a hole).
    void sizedFile(const QString &relative, qint64 size) const
    {
        file(relative, QByteArray());
        ASSERT_EQ(::truncate(QFile::encodeName(path(relative)).constData(), size), 0);
    }

    void link(const QString &relative, const QString &target) const
    {
        const QString full = path(relative);
        QDir().mkpath(full.left(full.lastIndexOf(u'/')));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(full).constData()), 0)
            << relative.toStdString();
    }

    void pipe(const QString &relative) const
    {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path(relative)).constData(), 0600), 0) << relative.toStdString();
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
};
