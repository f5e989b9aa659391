#pragma once
// A notes store over a temporary folder of the application's own, a second
// folder the person may link, and settings kept in memory, with helpers to
// lay out skill folders and an application folder of skills.
#include "oru/Memory/Store/MemoryLocation.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/SkillSettings.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace skillstore {

inline QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A SKILL.md text with a name and description.
inline QString skillText(const QString &name, const QString &extra = {})
{
    return QStringLiteral("---\nname: %1\ndescription: What %1 does.\n%2---\nDo the work.\n").arg(name, extra);
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

inline QStringList stringsOf(const std::optional<DefaultsArray> &array)
{
    QStringList out;
    for (const DefaultsValue &member : array.value_or(DefaultsArray{}))
        out.append(member.toString().value_or(QStringLiteral("<not a string>")));
    return out;
}

class MemoryStoreSkillsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(linked()));
        ASSERT_TRUE(QDir().mkpath(resources()));
        store = std::make_unique<MemoryStore>(MemoryLocation(appRoot(), &defaults, MemoryTest::pathBookmarks()));
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString linked() const { return root.path() + QStringLiteral("/Linked"); }
    QString resources() const { return root.path() + QStringLiteral("/resources/skills"); }
    QString skillsIn(const QString &notes) const { return notes + QStringLiteral("/Skills"); }

    // Makes `linked()` the notes folder, as a link by the person leaves it.
    void linkFolder()
    {
        defaults.set(key(MemoryLocation::kBookmarkKey), linked().toUtf8());
        defaults.set(key(MemoryLocation::kFolderIdKey), QStringLiteral("folder-1"));
    }

    // A skill folder with its SKILL.md inside `notes`'s "Skills".
    void putSkill(const QString &notes, const QString &slug, const QString &text = {})
    {
        writeFile(skillsIn(notes) + u'/' + slug + QStringLiteral("/SKILL.md"),
                  (text.isEmpty() ? skillText(slug) : text).toUtf8());
    }

    // An application folder of skills holding every bundled slug but those
    // in `leftOut`.
    void putResources(const QSet<QString> &leftOut = {})
    {
        for (const BundledSkills::Row &row : BundledSkills::rows()) {
            const QString slug = QString::fromLatin1(row.slug);
            if (!leftOut.contains(slug))
                writeFile(resources() + u'/' + slug + QStringLiteral("/SKILL.md"), skillText(slug).toUtf8());
        }
    }

    QStringList offered() const { return stringsOf(defaults.arrayValue(key(BundledSkills::kOfferedKey))); }
    QStringList disabled() const { return stringsOf(defaults.arrayValue(key(SkillSettings::kDisabledKey))); }

    // The visible items of a folder, sorted.
    static QStringList itemsIn(const QString &folder)
    {
        QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

    static QStringList allSlugs()
    {
        QStringList slugs;
        for (const BundledSkills::Row &row : BundledSkills::rows())
            slugs.append(QString::fromLatin1(row.slug));
        return slugs;
    }

    static QStringList sorted(QStringList list)
    {
        list.sort();
        return list;
    }

    QTemporaryDir root;
    MemoryUserDefaults defaults;
    std::unique_ptr<MemoryStore> store;
};

} // namespace skillstore
