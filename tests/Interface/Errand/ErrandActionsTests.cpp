// The errand actions menu: which items it offers for each state, Remember's
// sentences, copying, and that delete goes only through its confirmation.
#include "oru/Interface/Errand/ErrandActions.h"
#include "oru/Interface/Errand/ErrandPin.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

#include "tests/Interface/Errand/ErrandPaneTestsFixture.h"

#include <gtest/gtest.h>

namespace ErrandActionsTests {

using ErrandPaneTest::record;
using ErrandPaneTest::Registry;

namespace {

QCoro::Task<RememberedErrandResult> rememberedAs(RememberedErrandResult outcome)
{
    co_return outcome;
}

// The service callbacks capture this, so a Menu must stay where it was constructed. The menu
// member is declared last and so destroyed first, while the lists and registry its callbacks use
// are still alive.
struct Menu
{
    Registry r;
    std::shared_ptr<TaskRunner> runner;
    int deletes = 0;
    QStringList copied;
    QStringList shared;
    // Read when Remember runs, not when the menu is built, so a test can change it between
    // triggers. It must hold a value, because the callback dereferences it.
    std::optional<RememberedErrandResult> rememberOutcome = RememberedErrandResult{QStringLiteral("Weekly plan"), {}};
    std::unique_ptr<TaskActionsMenu> menu;

    explicit Menu(OruTask task, bool withServices = true)
    {
        // The stored record replaces the argument, so the runner is looked up by the id of what
        // the registry returned.
        task = r.stored(task);
        runner = r.runner(task.id);
        ErrandActionServices services;
        if (withServices) {
            services.copy = [this](const QString &text) { copied.append(text); };
            // Text and name are joined by a bar so that one string checks both.
            services.share = [this](const QString &text, const QString &name) { shared.append(text + u'|' + name); };
            services.remember = [this](OruTask, QString) { return rememberedAs(*rememberOutcome); };
        }
        menu = std::make_unique<TaskActionsMenu>(runner, *r.runners, [this] { ++deletes; }, services);
    }
};

struct ItemsCase
{
    const char *name;
    TaskStatus status;
    // No value means the errand has no result; an empty string still counts as one, and
    // doneWithEmptyResult expects the same items as a full result.
    std::optional<QString> result;
    QStringList keys;
};

class ErrandActionsItems : public ::testing::TestWithParam<ItemsCase>
{
};

TEST_P(ErrandActionsItems, FollowTheErrand)
{
    const ItemsCase c = GetParam();
    OruTask task = record(c.status);
    task.result = c.result;
    Menu m(task);
    EXPECT_EQ(m.menu->itemKeys(), c.keys);
}

// The leading divider belongs to the tail even with nothing above it, as failedWithoutResult
// shows.
const QStringList kTail{"divider", "pin", "rename", "divider", "delete"};

// Keys are compared as whole lists, so a changed order fails as surely as a missing item. The
// row's name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(
    States, ErrandActionsItems,
    ::testing::Values(ItemsCase{"doneWithResult", TaskStatus::done, QStringLiteral("All tidy."),
                                QStringList{"share", "remember", "copy"} + kTail},
                      ItemsCase{"doneWithEmptyResult", TaskStatus::done, QString(),
                                QStringList{"share", "remember", "copy"} + kTail},
                      ItemsCase{"failedWithoutResult", TaskStatus::failed, std::nullopt, kTail},
                      ItemsCase{"paused", TaskStatus::paused, std::nullopt, QStringList{"stop"} + kTail},
                      ItemsCase{"waiting", TaskStatus::waiting, std::nullopt, QStringList{"stop"} + kTail}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ErrandActions, WithoutAShareDeskOrNotesStoreThoseItemsAreAbsent)
{
    OruTask task = record(TaskStatus::done);
    task.result = QStringLiteral("All tidy.");
    // Copy stays although no copy service is given either; only share and remember depend on
    // theirs. Triggering an absent key returns false.
    Menu m(task, false);
    EXPECT_EQ(m.menu->itemKeys(), QStringList{"copy"} + kTail);
    EXPECT_FALSE(m.menu->trigger(QStringLiteral("share")));
    EXPECT_FALSE(m.menu->trigger(QStringLiteral("remember")));
}

TEST(ErrandActions, ALaterFormatCannotBeRenamedOrPinned)
{
    OruTask task = record(TaskStatus::done);
    task.version = 2;
    Menu m(task);
    for (const QVariant &entry : m.menu->items()) {
        const QVariantMap item = entry.toMap();
        const QString key = item.value(QStringLiteral("key")).toString();
        if (key == QStringLiteral("rename") || key == QStringLiteral("pin")) {
            EXPECT_FALSE(item.value(QStringLiteral("enabled")).toBool()) << key.toStdString();
        }
    }
    // Trigger must refuse by itself, since a caller can pass a key without looking at the enabled
    // flag.
    EXPECT_FALSE(m.menu->trigger(QStringLiteral("rename")));
    EXPECT_FALSE(m.menu->renameAlert()->isOpen());
}

TEST(ErrandActions, RememberTellsWhereTheResultWent)
{
    OruTask task = record(TaskStatus::done);
    task.result = QStringLiteral("All tidy.");
    Menu m(task);
    m.rememberOutcome = RememberedErrandResult{QStringLiteral("Tidy my downloads 2"), {}};
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("remember")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return m.menu->rememberShown(); }));
    EXPECT_EQ(m.menu->rememberLineText(), QStringLiteral("Oru saved this to Memory as \"Tidy my downloads 2\"."));
    // Dismissed before the second round, or the wait below would be met at once by the first
    // sentence still showing.
    m.menu->dismissRemember();
    EXPECT_FALSE(m.menu->rememberShown());

    // Without a title the failure text is shown word for word.
    m.rememberOutcome = RememberedErrandResult{std::nullopt, QStringLiteral("Another note already has this title.")};
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("remember")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return m.menu->rememberShown(); }));
    EXPECT_EQ(m.menu->rememberLineText(), QStringLiteral("Another note already has this title."));
}

TEST(ErrandActions, CopyAndShareHandOverTheResult)
{
    OruTask task = record(TaskStatus::done);
    task.title = QStringLiteral("Notes: a/b");
    task.result = QStringLiteral("All tidy.");
    Menu m(task);
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("copy")));
    EXPECT_EQ(m.copied, QStringList{QStringLiteral("All tidy.")});
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("share")));
    // The suggested name keeps no folder separators.
    EXPECT_EQ(m.shared, QStringList{QStringLiteral("All tidy.|Notes a b.md")});
}

TEST(ErrandActions, DeleteGoesOnlyThroughItsConfirmation)
{
    Menu m(record(TaskStatus::done));
    EXPECT_EQ(m.menu->deleteTitle(), QStringLiteral("Delete \u201CTidy my downloads\u201D?"));
    // True means only that the item was accepted; the delete callback waits for confirmDeleteNow.
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("delete")));
    EXPECT_TRUE(m.menu->confirmDelete());
    EXPECT_EQ(m.deletes, 0);
    m.menu->cancelDelete();
    EXPECT_FALSE(m.menu->confirmDelete());
    m.menu->confirmDeleteNow(); // no confirmation up: nothing
    EXPECT_EQ(m.deletes, 0);
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("delete")));
    m.menu->confirmDeleteNow();
    EXPECT_EQ(m.deletes, 1);
    EXPECT_FALSE(m.menu->confirmDelete());
}

TEST(ErrandActions, StopAndRenameActOnTheLiveErrand)
{
    Menu m(record(TaskStatus::paused));
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("rename")));
    EXPECT_TRUE(m.menu->renameAlert()->isOpen());
    EXPECT_EQ(m.menu->renameAlert()->text(), QStringLiteral("Tidy my downloads"));
    m.menu->renameAlert()->cancel();
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("stop")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return m.runner->task().status == TaskStatus::stopped; }));
    // The same menu object drops the item once the runner's task is stopped, so its keys follow
    // the live state and not the record it was built with.
    EXPECT_FALSE(m.menu->itemKeys().contains(QStringLiteral("stop")));
}

TEST(ErrandActions, APinThatCannotBeSavedShowsNotSaved)
{
    Menu m(record(TaskStatus::done));
    // Blocked only after the Menu has stored the errand, so that the pin's save is the one that
    // fails. The failure appears on the rename alert, which pin shares.
    m.r.blockFolder(m.runner->task().id);
    ASSERT_TRUE(m.menu->trigger(QStringLiteral("pin")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return m.menu->renameAlert()->problemShown(); }));
    EXPECT_EQ(m.menu->renameAlert()->problemText(), TaskRunners::saveFailureText());
}

} // namespace

namespace {

// The live Remember reaches the notes store off the interface thread and
// hands back exactly what saving there came to.
TEST(ErrandActions, TheLiveRememberSavesThroughTheNotesStore)
{
    QTemporaryDir notes;
    ASSERT_TRUE(notes.isValid());
    // Declared before the store, whose location is given a pointer to it.
    MemoryUserDefaults settings;
    auto store = std::make_shared<MemoryStore>(MemoryLocation(notes.path(), &settings));
    OruTask task = record(TaskStatus::done);
    task.result = QStringLiteral("All tidy.");
    ErrandActionServices::Remember remember = ErrandActionServices::rememberInNotes(store);
    ASSERT_TRUE(remember);
    const RememberedErrandResult outcome = OruTest::run(remember(task, *task.result));
    ASSERT_TRUE(outcome.saved()) << outcome.failure.toStdString();
    // Looked up by the title the outcome reports, which proves that title leads to the saved note.
    const std::optional<MemoryNote> note = store->withNotes(*outcome.title);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(note->text, QStringLiteral("All tidy."));
    // A null store yields an empty callable, not one that fails when called.
    EXPECT_FALSE(ErrandActionServices::rememberInNotes(nullptr));
}

} // namespace

namespace {

// The live Share writes the result as a file in the errand's folder and
// offers that file; a name that would leave the folder offers nothing.
TEST(ErrandActions, TheLiveShareOffersTheResultAsAFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A folder inside the temporary one, not created here. A file that escaped through "../" would
    // land in the temporary folder, where the last check looks for it.
    const QString shared = folder.filePath(QStringLiteral("Shared"));
    QList<QUrl> offered;
    QStringList told;
    ErrandActionServices::Share share = ErrandActionServices::shareAsFile(
        shared, [&](const QUrl &file) { offered.append(file); }, [&](const QString &s) { told.append(s); });
    ASSERT_TRUE(share);

    share(QStringLiteral("All tidy."), QStringLiteral("Tidy.md"));
    // The callbacks capture this test's locals by reference, so each share is waited for before
    // going on.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !offered.isEmpty(); }));
    QFile file(offered.first().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("All tidy."));
    EXPECT_EQ(QFileInfo(file).dir(), QDir(shared));

    share(QStringLiteral("x"), QStringLiteral("../outside.md"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !told.isEmpty(); }));
    EXPECT_EQ(told, QStringList{QString::fromUtf8(ErrandActionServices::kShareFailed)});
    // Still the one file from the first share: the refused name reached only the message callback.
    EXPECT_EQ(offered.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("outside.md"))));
}

} // namespace

}  // namespace ErrandActionsTests
