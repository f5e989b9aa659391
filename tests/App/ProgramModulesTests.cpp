// The modules the device tools, the system voice and the PDF window load on
// first use are built beside the tests as beside the program, and each has
// the entry its area asks for. A name or entry out of step between a module
// and its area would leave the feature unusable in the running program, so
// every pair is checked here.
#include "oru/Errands/Tools/Bluetooth/TaskBluetoothQt.h"
#include "oru/Errands/Tools/Location/TaskPositionModule.h"
#include "oru/Interface/ChatWindow/Sources/PdfPages.h"
#include "oru/Platform/ProgramModule.h"
#include "oru/Speech/Playback/SpeechSynthesizer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace ProgramModulesTests {

struct ModuleCase
{
    const char *name;
    const char *entry;
};

class ProgramModules : public ::testing::TestWithParam<ModuleCase>
{
};

TEST_P(ProgramModules, TheModuleIsBuiltBesideTheProgramWithItsEntry)
{
    const ModuleCase &module = GetParam();
    EXPECT_TRUE(QFile::exists(QDir(ProgramModule::folder()).filePath(QString::fromLatin1(module.name) + ".so")))
        << module.name << " is not in " << ProgramModule::folder().toStdString();
    EXPECT_NE(ProgramModule::entry(module.name, module.entry), nullptr) << module.name << " lacks " << module.entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramModules,
    ::testing::Values(ModuleCase{TaskBluetoothModule::kName, TaskBluetoothModule::kMakeRadio},
                      ModuleCase{TaskPositionModule::kName, TaskPositionModule::kRead},
                      ModuleCase{SpeechSynthesizerModule::kName, SpeechSynthesizerModule::kMake},
                      ModuleCase{PdfPagesModule::kName, PdfPagesModule::kOpen}),
    [](const ::testing::TestParamInfo<ModuleCase> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; ++c)
            name += *c == '-' ? '_' : *c;
        return name;
    });

} // namespace ProgramModulesTests
