// The composition root and the external brain: the launch hands the enabled
// linked folders to the brain, and the wash removes every brain index.
#include "oru/App/AppServices.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/ModelStore.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace AppServicesBrainTests {

using namespace AppTest;

namespace {

QString brainIndexRoot()
{
    return AppPaths::applicationSupport() + QStringLiteral("/ExternalBrain");
}

BrainConnection linkFolder(ModelContainer &container, const QString &path, bool enabled)
{
    EXPECT_TRUE(QDir().mkpath(path));
    QFile note(path + QStringLiteral("/note.md"));
    EXPECT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("# A note\n\nWords to find.");
    const QByteArray bookmark = Bookmark::make(path)->serialize();
    ModelContext &context = container.mainContext();
    auto record = LinkedConnection::create(QFileInfo(path).fileName(), QStringLiteral("folder"), bookmark);
    record->setEnabled(enabled);
    context.insert(record);
    context.save();
    return record->brainConnection();
}

} // namespace

TEST(AppServicesBrain, TheLaunchIndexesTheEnabledLinkedFoldersAndTheWashRemovesThem)
{
    TempHome home;
    BrainConnection enabled;
    BrainConnection disabled;
    {
        // A first run links the folders.
        Doubles d;
        AppServices services(testParts(d));
        services.start();
        ASSERT_TRUE(waitForStore(services));
        enabled = linkFolder(*services.container(), home.root() + QStringLiteral("/Vault"), true);
        disabled = linkFolder(*services.container(), home.root() + QStringLiteral("/Off"), false);
    }

    Doubles d;
    AppServices services(testParts(d));
    services.start();
    ASSERT_TRUE(waitForStore(services));
    const QString enabledIndex = brainIndexRoot() + u'/' + enabled.key + QStringLiteral("/index.sqlite3");
    // The brain indexes on its own queue; the bound only ends the wait.
    EXPECT_TRUE(OruTest::spinUntil([&] { return QFileInfo::exists(enabledIndex); }));
    EXPECT_FALSE(QFileInfo::exists(brainIndexRoot() + u'/' + disabled.key));

    const WashSteps steps = services.washSteps();
    ASSERT_TRUE(steps.removeBrainIndexes);
    OruTest::run(steps.removeBrainIndexes());
    EXPECT_FALSE(QFileInfo::exists(brainIndexRoot()));
}

}  // namespace AppServicesBrainTests
