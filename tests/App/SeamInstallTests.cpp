// The composition root installs the live implementation of every seam the
// program's code declares. The seams are found by reading the sources, so a
// seam added without an installer fails here; the only ones allowed to stay
// empty are those whose subsystem is not built yet, each with its reason.
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Memory/Store/OwnerCheck.h"
#include "oru/Platform/ServiceSlot.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <set>

namespace SeamInstallTests {

using namespace AppTest;

namespace {

// The seams whose subsystem a later piece of work brings; until then the
// plain instance is what the program does. Installing one of them fails the
// test below, so this list shrinks as those subsystems arrive.
const std::map<QString, QString> &notBuiltYet()
{
    static const std::map<QString, QString> seams{
    };
    return seams;
}

// The last part of a C++ name: "SuggestionDismissals::Environment" -> "Environment".
QString lastPart(const QString &name)
{
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

// Every type held in a ServiceSlot or InterfaceSlot anywhere in the program's
// sources, with a file that names it.
std::map<QString, QString> declaredSeams()
{
    static const QRegularExpression slotUse(
        QStringLiteral(R"(\b(?:ServiceSlot|InterfaceSlot|SharedServiceSlot)\s*<\s*(?:const\s+)?([A-Za-z_][A-Za-z0-9_:]*)\s*>)"));
    const QString root = QStringLiteral(ORU_SOURCE_DIR "/oru");
    std::map<QString, QString> seams;
    QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(QStringLiteral("/Platform/ServiceSlot.h")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            ADD_FAILURE() << "cannot read " << path.toStdString();
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = slotUse.globalMatch(text); match.hasNext();) {
            const QString type = lastPart(match.next().captured(1));
            seams.emplace(type, path.mid(root.size() + 1));
        }
    }
    return seams;
}

// The slots this process touched, by the last part of their type's name.
std::map<QString, ServiceSlots::Slot> touchedSlots()
{
    std::map<QString, ServiceSlots::Slot> touched;
    for (const ServiceSlots::Slot &slot : ServiceSlots::list())
        touched[lastPart(QString::fromStdString(slot.name))] = slot;
    return touched;
}

// The person's account check stands in for the system's authentication agent.
class NoAgentOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Unable; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return false; }
};

} // namespace

TEST(SeamInstall, TheSourcesDeclareTheSeamsThisTestKnowsAbout)
{
    const std::map<QString, QString> declared = declaredSeams();
    // Reading the sources found the seams at all (the regular expression and
    // the folder are right): a few that have been there from the start.
    for (const char *known : {"UserDefaults", "ProjectIndex", "MemoryLock", "ChatIndex"})
        EXPECT_TRUE(declared.count(QString::fromLatin1(known))) << known;
    // Each seam left empty on purpose is still a seam, so the list holds no
    // stale names.
    for (const auto &[name, reason] : notBuiltYet())
        EXPECT_TRUE(declared.count(name)) << name.toStdString() << " is no longer declared; take it off the list";
    // Two seams of the same short name would be told apart by nobody here.
    std::set<QString> names;
    for (const ServiceSlots::Slot &slot : ServiceSlots::list())
        EXPECT_TRUE(names.insert(lastPart(QString::fromStdString(slot.name))).second) << slot.name;
}

TEST(SeamInstall, TheRunningProgramHoldsALiveImplementationInEverySeam)
{
    TempHome home;
    const std::map<QString, QString> declared = declaredSeams();
    ASSERT_FALSE(declared.empty());
    const std::map<QString, ServiceSlots::Slot> before = touchedSlots();

    Doubles d;
    AppServices::Parts parts = testParts(d);
    parts.memoryOwnerCheck = std::make_shared<NoAgentOwnerCheck>();
    auto services = std::make_unique<AppServices>(std::move(parts));
    services->start();
    ASSERT_TRUE(waitForStore(*services));
    std::unique_ptr<AppShell> shell;
    QQuickWindow *window = nullptr;
    ASSERT_NO_FATAL_FAILURE(startShellWithActiveWindow(*services, shell, window));

    const std::map<QString, ServiceSlots::Slot> running = touchedSlots();
    for (const auto &[name, file] : declared) {
        const auto found = running.find(name);
        const bool installed = found != running.end() && found->second.installed;
        const auto reason = notBuiltYet().find(name);
        if (reason != notBuiltYet().end()) {
            EXPECT_FALSE(installed) << name.toStdString() << " is installed now; take it off the not-built list ("
                                    << reason->second.toStdString() << ")";
            continue;
        }
        EXPECT_TRUE(installed) << name.toStdString() << " (" << file.toStdString()
                               << ") holds no live implementation in the running program";
        // Installed by this program's start, not left over from earlier work
        // in the process.
        const auto earlier = before.find(name);
        const std::uint64_t earlierInstalls = earlier == before.end() ? 0 : earlier->second.installs;
        if (found != running.end()) {
            EXPECT_GT(found->second.installs, earlierInstalls) << name.toStdString() << " was not installed at start";
        }
    }

    // The chat store's launch clean-up reaches the other parts through its
    // hooks, which the program fills at start; a hook added later must be
    // named here too.
    const StoreContainer::Hooks &hooks = StoreContainer::hooks();
    static_assert(sizeof(StoreContainer::Hooks) == 6 * sizeof(std::function<void()>),
                  "every store hook is checked below");
    const std::pair<const char *, bool> hooksSet[] = {
        {"chatIndexIsInert", bool(hooks.chatIndexIsInert)},
        {"forgetConversationSideData", bool(hooks.forgetConversationSideData)},
        {"finishPendingMessages", bool(hooks.finishPendingMessages)},
        {"pruneExpiredTranscriptionJobs", bool(hooks.pruneExpiredTranscriptionJobs)},
        {"pruneErrands", bool(hooks.pruneErrands)},
        {"retainDrafts", bool(hooks.retainDrafts)},
    };
    for (const auto &[name, set] : hooksSet)
        EXPECT_TRUE(set) << "the store hook " << name << " is not filled in by the running program";

    // Taking the program down leaves no seam pointing at what it freed.
    shutDown(shell, services);
    const std::map<QString, ServiceSlots::Slot> after = touchedSlots();
    for (const auto &[name, file] : declared) {
        const auto found = after.find(name);
        if (found != after.end()) {
            EXPECT_FALSE(found->second.installed) << name.toStdString() << " stays installed after the program went";
        }
    }
}

}  // namespace SeamInstallTests
