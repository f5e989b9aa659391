#pragma once
// A notes folder in a temporary folder, with small helpers to lay out skill
// folders, links, pipes and file dates for the library's tests.
#include "oru/Skills/SkillLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class SkillFolderTest : public ::testing::Test
{
protected:
    QString notes() const { return m_dir.path(); }
    QString skills() const { return notes() + QStringLiteral("/Skills"); }
    SkillLibrary library(CancelToken cancel = {}) const
    {
        return SkillLibrary(notes(), QStringLiteral("0123456789abcdef"), cancel);
    }

    // Writes `data` at `relative` below the notes folder, making folders.
    static void put(const QString &path, const QByteArray &data)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        ASSERT_EQ(file.write(data), data.size());
    }
    void putNotes(const QString &relative, const QByteArray &data) const { put(notes() + QLatin1Char('/') + relative, data); }

    static QByteArray skillText(const QString &name, const QString &extra = {})
    {
        return (QStringLiteral("---\nname: ") + name + QStringLiteral("\ndescription: Does ") + name
                + QStringLiteral("\ntry: Show me\n") + extra + QStringLiteral("---\nThe steps.\n"))
            .toUtf8();
    }
    void putSkill(const QString &slug, const QString &name = {}) const
    {
        putNotes(QStringLiteral("Skills/") + slug + QStringLiteral("/SKILL.md"),
                 skillText(name.isEmpty() ? slug : name));
    }

    static void link(const QString &target, const QString &at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
            << at.toStdString();
    }
    static void pipe(const QString &at)
    {
        ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0) << at.toStdString();
    }
    // Sets a file's modification time to `seconds` since the epoch.
    static void touch(const QString &path, qint64 seconds)
    {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    // `count` empty files named f0000... inside `folder`.
    static void fill(const QString &folder, int count, const QString &prefix = QStringLiteral("f"))
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < count; ++i) {
            QFile file(folder + QLatin1Char('/') + prefix + QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0')));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    SkillFolderOps::Fd open(const QString &folder) const
    {
        return SkillFolderOps::openFolderPath(folder);
    }

    QTemporaryDir m_dir;
};

// Runs `body` and gives the refusal it throws; fails the test when it throws
// nothing or something else.
template <typename Body>
std::optional<SkillLibrary::Refusal> refusalOf(Body &&body)
{
    try {
        body();
    } catch (const SkillLibrary::Refusal &refusal) {
        return refusal;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "threw " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "threw nothing";
    return std::nullopt;
}
