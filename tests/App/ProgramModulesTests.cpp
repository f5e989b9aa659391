// The modules the device tools, the system voice, the PDF window and the
// tray load on first use are built beside the tests as beside the program, and each has
// the entry its area asks for. A name or entry out of step between a module
// and its area would leave the feature unusable in the running program, so
// every pair is checked here.
#include "oru/App/AppWidgets.h"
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
                      ModuleCase{PdfPagesModule::kName, PdfPagesModule::kOpen},
                      ModuleCase{AppWidgetsModule::kName, AppWidgetsModule::kMakeApplication},
                      ModuleCase{AppWidgetsModule::kName, AppWidgetsModule::kTrayAvailable},
                      ModuleCase{AppWidgetsModule::kName, AppWidgetsModule::kMakeMenu},
                      ModuleCase{AppWidgetsModule::kName, AppWidgetsModule::kMakeTrayItem},
                      ModuleCase{AppWidgetsModule::kName, AppWidgetsModule::kMakeRefusalNotice},
                      ModuleCase{AppWidgetsModule::kName, AppWidgetsModule::kShowRefusal}),
    [](const ::testing::TestParamInfo<ModuleCase> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; ++c)
            name += *c == '-' ? '_' : *c;
        // A module with several entries is checked once per entry.
        if (std::string_view(info.param.name) == AppWidgetsModule::kName)
            name += std::string("_") + info.param.entry;
        return name;
    });

} // namespace ProgramModulesTests
