// Finding the program's modules: they are looked for in lib/oru beside the
// running program's folder and nowhere else, a name that could climb out of
// that folder is refused before any file is opened, and a module that is not
// there is nothing (with no second try that could find another file).
#include "oru/Platform/ProgramModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace ProgramModuleTests {

TEST(ProgramModule, ModulesAreLookedForInLibOruBesideTheProgramsOwnFolder)
{
    const QString expected = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/oru"));
    EXPECT_EQ(ProgramModule::folder(), expected);
    EXPECT_TRUE(QFileInfo(ProgramModule::folder()).isAbsolute());
}

struct NameCase
{
    const char *what;
    const char *name;
};

class ProgramModuleNames : public ::testing::TestWithParam<NameCase>
{
};

// Each of these would be a path to some other file, or no name at all; none
// is looked up. A module file planted where such a name leads is not loaded.
TEST_P(ProgramModuleNames, ANameThatIsNotPlainIsRefused)
{
    EXPECT_EQ(ProgramModule::entry(GetParam().name, "anything"), nullptr) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramModuleNames,
    ::testing::Values(NameCase{"none", nullptr}, NameCase{"empty", ""}, NameCase{"the parent folder", ".."},
                      NameCase{"a way up", "../oru-bluetooth"}, NameCase{"a sub-folder", "oru/x"},
                      NameCase{"an absolute path", "/usr/lib/x86_64-linux-gnu/libm"},
                      NameCase{"a dot in the name", "libm.so"}, NameCase{"a space", "oru bluetooth"}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string("Case") + std::to_string(info.index); });

TEST(ProgramModule, AModuleThatIsNotThereIsNothingAndStaysNothing)
{
    const char *name = "oru-no-such-module";
    ASSERT_FALSE(QFile::exists(QDir(ProgramModule::folder()).filePath(QStringLiteral("oru-no-such-module.so"))));
    EXPECT_EQ(ProgramModule::entry(name, "oru_anything"), nullptr);
    // Asked again, it is still nothing (the failure is remembered).
    EXPECT_EQ(ProgramModule::entry(name, "oru_anything"), nullptr);
}

TEST(ProgramModule, AnEntryNotInTheModuleIsNothing)
{
    EXPECT_EQ(ProgramModule::entry("oru-bluetooth", nullptr), nullptr);
    EXPECT_EQ(ProgramModule::entry("oru-bluetooth", ""), nullptr);
    EXPECT_EQ(ProgramModule::entry("oru-bluetooth", "oru_no_such_entry"), nullptr);
}

} // namespace ProgramModuleTests
