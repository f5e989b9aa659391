#pragma once
// A throwaway folder of note files for tests that copy and settle notes:
// writes files with chosen texts and dates and lists every item (hidden ones
// included) with its text, so a test compares a whole folder at once.
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>
#include <sys/time.h>

namespace NotesFolder {

using Files = std::map<QString, QString>;

inline QString hashOf(const QString &text)
{
    return MemoryFiles::contentHash(text);
}

inline QString leftoverName(const char *prefix)
{
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

inline std::string described(const Files &files)
{
    std::string out;
    for (const auto &[name, text] : files)
        out += "\n  " + name.toStdString() + " = " + text.left(60).toStdString();
    return out;
}

class Folder
{
public:
    Folder() { EXPECT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.path(); }
    QString path(const QString &name) const { return path() + QLatin1Char('/') + name; }

    void writeBytes(const QString &name, const QByteArray &bytes) const
    {
        QFile out(path(name));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << name.toStdString();
        ASSERT_EQ(out.write(bytes), bytes.size());
    }
    void write(const QString &name, const QString &text) const { writeBytes(name, text.toUtf8()); }
    void write(const Files &files) const
    {
        for (const auto &[name, text] : files)
            write(name, text);
    }

    // Sets the modification date to `seconds` after the epoch, so the walk's
    // newest-first order is known.
    void date(const QString &name, qint64 seconds) const
    {
        const struct timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        ASSERT_EQ(::utimes(QFile::encodeName(path(name)).constData(), times), 0) << name.toStdString();
    }

    // Every item of the folder, hidden ones included, with its text.
    Files files() const
    {
        Files out;
        const QDir dir(path());
        for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat info {};
            if (::lstat(QFile::encodeName(dir.filePath(name)).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
                out[name] = QStringLiteral("<not a file>");
                continue;
            }
            QFile in(dir.filePath(name));
            out[name] = in.open(QIODevice::ReadOnly) ? QString::fromUtf8(in.readAll()) : QStringLiteral("<unreadable>");
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace NotesFolder
