// device_status and its readings: the result object and its free-space
// number, the battery, network and model rules of the live reader (a wired
// link reads wired), the kernel's link list where NetworkManager is absent,
// the live reader against a folder laid out like the kernel's, and TaskOnce.
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"
#include "oru/Errands/Tools/Status/TaskDeviceReader.h"
#include "oru/Errands/Tools/Status/TaskDeviceStatus.h"

#include "tests/support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace DeviceStatusTests {

using OruTest::run;

namespace {

// Gives back whatever the test has put in `reading` and ignores the cancel token; `reads` shows
// whether the tool reads once per run.
class FakeReader final : public TaskDeviceReading
{
public:
    QCoro::Task<TaskDeviceStatusReading> read(CancelToken) override
    {
        ++reads;
        co_return reading;
    }
    TaskDeviceStatusReading reading;
    int reads = 0;
};

// A gigabyte is 1,000,000,000 bytes here. 49,950,000 bytes are 0.04995 and give 0.0, while
// 50,000,000 are exactly 0.05 and go up to 0.1. The pair 149,999,999 and 150,000,000 marks the
// next edge, 0.1 against 0.2; 0.15 has no exact double and lies slightly below, so careless
// floating-point rounding would give 0.1 there.
TEST(DeviceStatusResult, FreeSpaceIsInGigabytesWithOneDecimalRoundedHalfAway)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {{5'000'000'000, "5.0"}, {123'456'789'012, "123.5"}, {49'950'000, "0.0"}, {50'000'000, "0.1"},
                 {0, "0.0"},             {999'950'000, "1.0"},       {149'999'999, "0.1"}, {150'000'000, "0.2"}};
    for (const auto &c : cases)
        EXPECT_EQ(TaskDeviceStatusTools::gigabytesText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// Battery and storage disappear from the object when unread, but network and deviceName are always
// written, as none and Computer. Key order and the 5.0 with its decimal are part of the expected
// text.
TEST(DeviceStatusResult, LeavesOutWhatCouldNotBeRead)
{
    TaskDeviceStatusReading reading;
    reading.battery = TaskBatteryReading{90, true};
    reading.freeStorageBytes = 5'000'000'000;
    reading.network = TaskNetworkKind::wired;
    reading.model = QStringLiteral("Computer (LENOVO ThinkPad X1)");
    // The second piece needs the j delimiter because the model name ends in a bracket followed by
    // a quote, which would close a plain raw string.
    EXPECT_EQ(TaskDeviceStatusTools::resultJSON(reading),
              QStringLiteral(R"({"battery":{"percent":90,"charging":true},"storageFreeGB":5.0,"network":"wired",)"
                             R"j("deviceName":"Computer (LENOVO ThinkPad X1)"})j"));
    EXPECT_EQ(TaskDeviceStatusTools::resultJSON(TaskDeviceStatusReading{}),
              QStringLiteral(R"({"network":"none","deviceName":"Computer"})"));
}

TEST(DeviceStatusTool, RunsWithoutArgumentsGateOrCard)
{
    auto reader = std::make_shared<FakeReader>();
    reader->reading.network = TaskNetworkKind::wifi;
    reader->reading.freeStorageBytes = 123'456'789'012;
    TaskDeviceSources sources;
    // Without a reader the family is empty, so the tool is not offered at all instead of failing
    // when called.
    EXPECT_TRUE(deviceStatusFamily(sources).isEmpty());
    sources.device = reader;
    const TaskToolFamily family = deviceStatusFamily(sources);
    ASSERT_EQ(family.keys(), QStringList{QStringLiteral("device_status")});
    const TaskTool tool = family.value(QStringLiteral("device_status"));
    // These empty slots matter: a tool with no validate, unavailable or preview runs at once, with
    // no gate or card in front of it.
    EXPECT_FALSE(tool.validate);
    EXPECT_FALSE(tool.unavailable);
    EXPECT_FALSE(tool.preview);
    EXPECT_FALSE(tool.runAllowed);
    EXPECT_FALSE(tool.stream);
    // The tool needs no arguments, yet an extra field such as tool_title must not make the run
    // fail.
    const TaskToolOutcome outcome = run(tool.run(TaskArguments::parse(QStringLiteral(R"({"tool_title": "Check"})"))));
    EXPECT_EQ(outcome.content, QStringLiteral(R"({"storageFreeGB":123.5,"network":"wifi","deviceName":"Computer"})"));
    EXPECT_EQ(outcome.status, TaskStepOutcome::done);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(reader->reads, 1);
}

// ---------------------------------------------------------------- reading rules

TEST(DeviceStatusBattery, APresentBatteryGivesItsTruncatedPercentAndCharging)
{
    // Starts from a present battery at 90 percent with no State, and the extras overwrite or add
    // to it, so each row shows only what sets it apart.
    auto battery = [](QVariantMap extra) {
        QVariantMap properties{{QStringLiteral("IsPresent"), true},
                               {QStringLiteral("Type"), 2u},
                               {QStringLiteral("Percentage"), 90.0}};
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            properties.insert(it.key(), it.value());
        return properties;
    };
    // Only State 1 counts as charging; full, discharging and a missing state all read false. The
    // percentage is cut, not rounded, so 99.98 gives 99 and 100 is shown only for a battery that
    // is really full. A row lacking any one of presence, battery type or percentage gives no
    // reading.
    const struct
    {
        const char *what;
        QVariantMap properties;
        std::optional<TaskBatteryReading> reading;
    } cases[] = {
        {"charging", battery({{QStringLiteral("State"), 1u}}), TaskBatteryReading{90, true}},
        {"discharging", battery({{QStringLiteral("State"), 2u}}), TaskBatteryReading{90, false}},
        {"full", battery({{QStringLiteral("State"), 4u}, {QStringLiteral("Percentage"), 100.0}}),
         TaskBatteryReading{100, false}},
        {"truncated", battery({{QStringLiteral("Percentage"), 99.98}}), TaskBatteryReading{99, false}},
        {"no state", battery({}), TaskBatteryReading{90, false}},
        {"not present (a desktop)", battery({{QStringLiteral("IsPresent"), false}}), std::nullopt},
        {"not a battery", battery({{QStringLiteral("Type"), 0u}}), std::nullopt},
        {"no percentage", battery({{QStringLiteral("Percentage"), QVariant()}}), std::nullopt},
        {"nothing", QVariantMap(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskDeviceReader::batteryFrom(c.properties), c.reading) << c.what;
}

// The state is judged before the type: 50, 60 and 70 count as connected, while 40 and 20 give none
// even for a wired or wireless type. Among connected links a bridge counts as wired, and a type
// that is not recognised, such as vpn, becomes other and not none.
TEST(DeviceStatusNetwork, AWiredLinkReadsWiredNotWifi)
{
    const struct
    {
        uint state;
        const char *type;
        TaskNetworkKind kind;
    } cases[] = {{70, "802-3-ethernet", TaskNetworkKind::wired},   {70, "802-11-wireless", TaskNetworkKind::wifi},
                 {60, "gsm", TaskNetworkKind::cellular},           {70, "cdma", TaskNetworkKind::cellular},
                 {50, "bridge", TaskNetworkKind::wired},           {70, "vpn", TaskNetworkKind::other},
                 {70, "", TaskNetworkKind::other},                 {40, "802-3-ethernet", TaskNetworkKind::none},
                 {20, "802-11-wireless", TaskNetworkKind::none}};
    for (const auto &c : cases)
        EXPECT_EQ(TaskDeviceReader::networkFrom(c.state, QString::fromUtf8(c.type)), c.kind) << c.state << c.type;
}

// A folder laid out like the kernel's: links under class/net, firmware names
// under class/dmi/id.
class KernelFolder : public ::testing::Test
{
protected:
    // Writes the files with the trailing newline the kernel gives them. The device folder marks a
    // link as physical and the wireless folder marks it as Wi-Fi. A failed ASSERT here leaves only
    // this helper, so the test itself goes on.
    void link(const QString &name, bool up, bool physical, bool wireless, int type = 1)
    {
        const QString folder = root.path() + QStringLiteral("/class/net/") + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        write(folder + QStringLiteral("/operstate"), up ? "up\n" : "down\n");
        write(folder + QStringLiteral("/carrier"), up ? "1\n" : "0\n");
        write(folder + QStringLiteral("/type"), QByteArray::number(type) + '\n');
        if (physical) {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/device")));
        }
        if (wireless) {
            ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/wireless")));
        }
    }
    // Creates the parent folders first, and opening with WriteOnly empties an existing file, so
    // calling link() again for the same name changes its state.
    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir root;
};

// The links pile up, and each step checks one more rule. Loopback is left out though it is up, and
// eth0 is left out while down. docker0 is up without hardware behind it and gives other, until
// wlan0, which is physical, takes over.
TEST_F(KernelFolder, LinksThatAreUpTellTheKindPhysicalOnesFirst)
{
    EXPECT_EQ(TaskDeviceReader::networkFromLinks(root.path()), TaskNetworkKind::none);
    link(QStringLiteral("lo"), true, false, false, 772);
    link(QStringLiteral("eth0"), false, true, false);
    EXPECT_EQ(TaskDeviceReader::networkFromLinks(root.path()), TaskNetworkKind::none);
    link(QStringLiteral("docker0"), true, false, false);
    EXPECT_EQ(TaskDeviceReader::networkFromLinks(root.path()), TaskNetworkKind::other);
    link(QStringLiteral("wlan0"), true, true, true);
    EXPECT_EQ(TaskDeviceReader::networkFromLinks(root.path()), TaskNetworkKind::wifi);
    // Brings the same eth0 up. With both physical links up, wired comes before Wi-Fi.
    link(QStringLiteral("eth0"), true, true, false);
    EXPECT_EQ(TaskDeviceReader::networkFromLinks(root.path()), TaskNetworkKind::wired);
}

// The vendor is put in front unless the product already begins with it, compared without regard to
// case: HP and hp EliteBook give hp EliteBook alone. Filler texts left by board makers are
// dropped, runs of spaces shrink to one, and with nothing left the name is plain Computer.
TEST(DeviceStatusModel, NamesTheComputerByItsFirmware)
{
    const struct
    {
        const char *vendor;
        const char *product;
        const char *model;
    } cases[] = {{"LENOVO", "20XW004GUS", "Computer (LENOVO 20XW004GUS)"},
                 {"Dell Inc.", "Dell Inc. XPS 13 9310", "Computer (Dell Inc. XPS 13 9310)"},
                 {"HP", "hp EliteBook", "Computer (hp EliteBook)"},
                 {"To Be Filled By O.E.M.", "To Be Filled By O.E.M.", "Computer"},
                 {"System manufacturer", "System Product Name", "Computer"},
                 {"ASUS", "", "Computer (ASUS)"},
                 {"", "  Framework   Laptop ", "Computer (Framework Laptop)"},
                 {"", "", "Computer"}};
    for (const auto &c : cases)
        EXPECT_EQ(TaskDeviceReader::modelFrom(QString::fromUtf8(c.vendor), QString::fromUtf8(c.product)),
                  QString::fromUtf8(c.model))
            << c.vendor << " / " << c.product;
}

TEST_F(KernelFolder, TheLiveReaderReadsTheFolderItIsGivenOffTheInterfaceThread)
{
    write(root.path() + QStringLiteral("/class/dmi/id/sys_vendor"), "Framework\n");
    write(root.path() + QStringLiteral("/class/dmi/id/product_name"), "Laptop (13th Gen Intel Core)\n");
    link(QStringLiteral("eth0"), true, true, false);
    TaskDeviceReader reader(root.path(), root.path());
    // The newlines written above must be gone from the model name, and the brackets in the product
    // name are kept inside the outer pair.
    const TaskDeviceStatusReading reading = run(reader.read({}));
    EXPECT_EQ(reading.model, QStringLiteral("Computer (Framework Laptop (13th Gen Intel Core))"));
    ASSERT_TRUE(reading.freeStorageBytes);
    // The amount depends on the disk the test runs on, so only its presence and sign can be
    // checked.
    EXPECT_GE(*reading.freeStorageBytes, 0);
}

// ---------------------------------------------------------------- TaskOnce

TEST(DeviceStatusOnce, ExactlyOneOfManyThreadsWinsTheClaim)
{
    TaskOnce once;
    EXPECT_FALSE(once.isClaimed());
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (once.claim())
                ++winners;
        });
    // Every thread must be joined before the count is read, or a late winner would be missed.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(once.isClaimed());
    TaskOnce set;
    // set() uses up the claim without a winner, so a later claim() is refused.
    set.set();
    EXPECT_FALSE(set.claim());
}

} // namespace

}  // namespace DeviceStatusTests
