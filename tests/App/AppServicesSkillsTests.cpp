// The composition root and skills: a composer's slash popup lists the
// person's skills through the notes store (the application's own skills
// offered on first use, those that arrive switched off left out), and the
// notes store's export and wash reach the skills.
#include "oru/App/AppServices.h"
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/SkillsForMemory.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace AppServicesSkillsTests {

using namespace AppTest;

TEST(AppServicesSkills, TheSlashPopupListsTheSkillsOfTheNotesFolder)
{
    TempHome home;
    Doubles d;
    AppServices::Parts parts = testParts(d);
    const QString folder = QDir(home.root()).filePath(QStringLiteral("Notes"));
    ASSERT_TRUE(QDir().mkpath(folder));
    parts.memoryFolder = folder;
    AppServices services(std::move(parts));
    services.start();
    EXPECT_NE(dynamic_cast<SkillsForMemory *>(MemoryStore::shared().skills().get()), nullptr)
        << "the store's export and wash reach the skills";

    KitCommandPopupModel popup;
    QSignalSpy loaded(&popup, &KitCommandPopupModel::skillsLoaded);
    popup.start();
    ASSERT_TRUE(OruTest::spinUntil([&] { return loaded.count() > 0; }));
    ASSERT_TRUE(popup.skills().has_value());

    QStringList expected;
    for (const BundledSkills::Row &row : BundledSkills::rows())
        if (row.onAtArrival)
            expected.append(QString::fromLatin1(row.slug));
    expected.sort();
    QStringList listed;
    for (const KitSkill &skill : *popup.skills())
        listed.append(skill.slug);
    listed.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Skills/github/SKILL.md")));
}

}  // namespace AppServicesSkillsTests
