// The projects section in the running program follows the real external
// brain: a folder added is watched and indexed and its row shows each status
// the index reaches; removing the project stops the watching and deletes the
// index, and leaves the folder as it was.
#include "oru/App/AppServices.h"
#include "oru/App/ProjectIndex.h"
#include "oru/App/ProjectsSection.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ModelStore.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace ProjectsSectionBrainTests {

using namespace AppTest;

namespace {

class NoAgentOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Unable; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return false; }
};

void writeNote(const QString &path, const QByteArray &text)
{
    QFile note(path);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    ASSERT_EQ(note.write(text), text.size());
}

QString indexFolder(const QString &key)
{
    return AppPaths::applicationSupport() + QStringLiteral("/ExternalBrain/") + key;
}

// Whether the brain watches the folder, asked on the brain's own queue after
// everything queued before.
bool watching(const QString &key)
{
    return BrainQueues::brain().submit([key] { return BrainEntryPoints::Work::hasWatcher(key); }).get();
}

QString statusLine(const ProjectsSection &section)
{
    return section.data(section.index(0), ProjectsSection::StatusLineRole).toString();
}

} // namespace

TEST(ProjectsSectionBrain, AFolderAddedIsIndexedFollowedAndRemovedWithItsIndex)
{
    TempHome home;
    Doubles d;
    AppServices::Parts parts = testParts(d);
    parts.memoryOwnerCheck = std::make_shared<NoAgentOwnerCheck>();
    AppServices services(std::move(parts));
    services.start();
    ASSERT_TRUE(waitForStore(services));

    const QString folder = home.root() + QStringLiteral("/Thesis");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_NO_FATAL_FAILURE(writeNote(folder + QStringLiteral("/outline.md"), "# Outline\n\nChapters to write."));

    ProjectsSection section(&services.container()->mainContext());
    section.addFolders({QUrl::fromLocalFile(folder)});
    ASSERT_FALSE(section.showsError()) << section.errorText().toStdString();
    ASSERT_EQ(section.rowCount(), 1);
    const QString key = ProjectBrainConnection::of(*section.projects().first()).key;

    // The brain indexes the folder and its notice brings the row up to date.
    EXPECT_TRUE(OruTest::spinUntil([&] { return statusLine(section) == QStringLiteral("Ready · 1 files"); }))
        << statusLine(section).toStdString();
    EXPECT_TRUE(QFileInfo::exists(indexFolder(key) + QStringLiteral("/index.sqlite3")));
    EXPECT_TRUE(watching(key));

    // A note written into the folder is picked up by its watcher, and the row
    // follows again.
    ASSERT_NO_FATAL_FAILURE(writeNote(folder + QStringLiteral("/sources.md"), "# Sources\n\nBooks to read."));
    EXPECT_TRUE(OruTest::spinUntil([&] { return statusLine(section) == QStringLiteral("Ready · 2 files"); }))
        << statusLine(section).toStdString();

    QSignalSpy finished(&section, &ProjectsSection::removalFinished);
    section.askRemove(section.projects().first()->uuid().toString(QUuid::WithoutBraces));
    section.confirmRemove();
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(section.showsError()) << section.errorText().toStdString();
    EXPECT_EQ(section.rowCount(), 0);
    EXPECT_FALSE(watching(key));
    EXPECT_FALSE(QFileInfo::exists(indexFolder(key)));
    // The folder itself is the person's and stays untouched.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/outline.md")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/sources.md")));
}

}  // namespace ProjectsSectionBrainTests
