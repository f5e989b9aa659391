// The history sidebar's decisions: sections and rows, chips, search
// placeholder, selection and the turn the chat opens at, the row menu, and
// the rename, delete, "Not saved" and schedule dialogs.
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "tests/Interface/ChatWindow/HistorySidebarFixture.h"
#include "tests/support/ModelTester.h"

#include <QSignalSpy>

namespace HistorySidebarTests {

using namespace HistorySidebarTest;

namespace {

// One item row as plain strings, with its section's heading copied in, so a test compares text and
// needs no model index.
struct RowView
{
    QString heading;
    QString title;
};

// Steps through the model by row number and leaves the headings out, so a position in the result
// counts items, not model rows. In the first test five headings sit among five items, and item 4
// here is model row 9. The result is a snapshot: a test calls this again after a change.
QList<RowView> rowsOf(const HistorySidebarModel &sidebar)
{
    QList<RowView> out;
    const HistoryRowsModel *rows = sidebar.rows();
    for (int i = 0; i < rows->rowCount(); ++i) {
        const QModelIndex index = rows->index(i);
        if (rows->data(index, HistoryRowsModel::IsHeadingRole).toBool())
            continue;
        out.append({rows->data(index, HistoryRowsModel::SectionRole).toString(),
                    rows->data(index, HistoryRowsModel::TitleRole).toString()});
    }
    return out;
}

// The heading rows, and a check that each item row follows its own heading.
QStringList headings(const HistorySidebarModel &sidebar)
{
    QStringList out;
    const HistoryRowsModel *rows = sidebar.rows();
    for (int i = 0; i < rows->rowCount(); ++i) {
        const QModelIndex index = rows->index(i);
        // Heading and item rows both answer SectionRole, which makes this comparison possible.
        // QStringList::value gives an empty string for an index out of range, so an item with a
        // section that comes before the first heading fails the check and does not crash it.
        const QString heading = rows->data(index, HistoryRowsModel::SectionRole).toString();
        if (rows->data(index, HistoryRowsModel::IsHeadingRole).toBool())
            out.append(heading);
        else
            EXPECT_EQ(heading, out.value(out.size() - 1));
    }
    return out;
}

// Reduces menu entries to their "kind" values in menu order, so one comparison covers both which
// entries are there and how they are arranged. An entry without that key yields an empty string
// and shows up as a mismatch.
QStringList kinds(const QVariantList &entries)
{
    QStringList out;
    for (const QVariant &entry : entries)
        out.append(entry.toMap().value(QStringLiteral("kind")).toString());
    return out;
}

// Gives an id in the form the sidebar takes for selections and menus. It is also the form
// ItemIdRole answers with, so both sides of a comparison must leave the braces out.
QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Names the suite and adds nothing to the fixture. TEST_F derives a class from this one for each
// test, which is how the bodies reach protected members such as errands, defaults and makeSidebar.
class HistorySidebarTest : public SidebarFixture
{
};

// Records what is handed to the desktop to share.
class SharingDesktop : public AnswerPlatform
{
public:
    // Filled by shareText alone. The other overrides do nothing, so a function handed to after()
    // does not run while this desktop is installed.
    QStringList shared;
    void openUrl(const QUrl &) override {}
    void copyPlainText(const QString &) override {}
    void copyRichText(const QString &, const QString &) override {}
    void shareText(const QString &text) override { shared.append(text); }
    void after(int, QObject *, std::function<void()>) override {}
};

// Keeps a copy of each draft it is given and accepts it by returning true. After that answer the
// menu test expects the draft here and no sheet open in the sidebar.
class RecordingEditor : public HistoryScheduleEditor
{
public:
    QList<ScheduleEditing> opened;
    bool open(const ScheduleEditing &editing) override
    {
        opened.append(editing);
        return true;
    }
};

} // namespace

TEST_F(HistorySidebarTest, RowsComeInSectionOrderUnderTheirHeadings)
{
    // The conversations are handed over out of section order. Pinned chat and Old chat are both 90
    // days old, so the pinned flag alone puts them in different sections.
    const auto today = conversation(QStringLiteral("Today chat"), kNow.addSecs(-300));
    const auto pinned = conversation(QStringLiteral("Pinned chat"), kNow.addDays(-90), true);
    const auto old = conversation(QStringLiteral("Old chat"), kNow.addDays(-90));
    const auto week = conversation(QStringLiteral("Week chat"), kNow.addDays(-3));
    // Paused and dated 20 days back, yet expected under Running: the errand's state decides its
    // section here, not its age. The row still reads "Paused" in StatusRole.
    auto running = errand(QStringLiteral("Running errand"), TaskStatus::paused, kNow.addDays(-20));
    errands->list = {running};
    auto &sidebar = makeSidebar({today, pinned, old, week});
    // Stays in scope to the end of the test, so the rows model is still under its check while the
    // list is rebuilt further down.
    OruTest::ModelTester checked(sidebar.rows());

    EXPECT_EQ(headings(sidebar), (QStringList{QStringLiteral("Pinned"), QStringLiteral("Running"), QStringLiteral("Today"),
                                              QStringLiteral("This Week"), QStringLiteral("Earlier")}));
    const auto rows = rowsOf(sidebar);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows.at(0).title, QStringLiteral("Pinned chat"));
    EXPECT_EQ(rows.at(1).title, QStringLiteral("Running errand"));
    EXPECT_EQ(rows.at(4).title, QStringLiteral("Old chat"));

    // Row readings reach the list's roles (rows 0 and 2 are headings).
    const HistoryRowsModel *model = sidebar.rows();
    EXPECT_TRUE(model->data(model->index(0), HistoryRowsModel::IsHeadingRole).toBool());
    EXPECT_FALSE(model->itemAt(0));
    // A heading row binds empty item texts and answers no role of its own.
    for (int role : {HistoryRowsModel::ItemIdRole, HistoryRowsModel::SummaryRole, HistoryRowsModel::CategoryRole,
                     HistoryRowsModel::BadgeRole, HistoryRowsModel::HintRole}) {
        // The type is checked as well as the text because an invalid QVariant also turns into an
        // empty string. Without the type check a role with no answer would pass for an empty text.
        const QVariant value = model->data(model->index(0), role);
        EXPECT_EQ(value.typeId(), QMetaType::QString) << role;
        EXPECT_TRUE(value.toString().isEmpty()) << role;
    }
    // These are Qt's own roles, where an invalid QVariant means the model has nothing to say. An
    // empty string, which the loop above requires, would fail here.
    for (int role : {int(Qt::DisplayRole), int(Qt::SizeHintRole), int(Qt::FontRole), int(Qt::CheckStateRole)})
        EXPECT_FALSE(model->data(model->index(0), role).isValid()) << role;
    // Headings and items alternate in this list: Pinned, Pinned chat, Running, then the errand at
    // row 3. Row 5 is Today chat, a conversation, so it has no status to give.
    const QModelIndex errandRow = model->index(3);
    EXPECT_EQ(model->data(errandRow, HistoryRowsModel::StatusRole).toString(), QStringLiteral("Paused"));
    EXPECT_EQ(model->data(errandRow, HistoryRowsModel::CategoryRole).toString(), QStringLiteral("general"));
    EXPECT_EQ(model->data(errandRow, HistoryRowsModel::HintRole).toString(),
              QStringLiteral("Opens the conversation at its errand"));
    EXPECT_TRUE(model->data(model->index(1), HistoryRowsModel::PinnedRole).toBool());
    EXPECT_FALSE(model->data(model->index(5), HistoryRowsModel::StatusRole).isValid());

    // An errand that changes in the registry moves at once.
    QSignalSpy rebuilt(&sidebar, &HistorySidebarModel::itemsChanged);
    // The list holds its own copy of the errand, so the change is made there and not on the local
    // variable. The signal must come after the change, since the sidebar reads the registry again
    // in answer to it. One signal gives exactly one itemsChanged.
    errands->list.first().status = TaskStatus::done;
    emit errands->tasksChanged();
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_FALSE(headings(sidebar).contains(QStringLiteral("Running")));

    // So does a conversation that gets pinned elsewhere.
    old->setSaved(true);
    // Nothing is emitted by hand this time: setSaved alone moves the row. Old chat goes from the
    // last item to second, after the chat that was pinned from the start.
    EXPECT_EQ(rowsOf(sidebar).at(1).title, QStringLiteral("Old chat"));
}

TEST_F(HistorySidebarTest, ChipsSetTheFilterAndQueryShowsThePlaceholderOnlyWhenNothingMatches)
{
    const auto plain = conversation(QStringLiteral("Plain"), kNow);
    const auto withErrand = conversation(QStringLiteral("With errand"), kNow.addSecs(-5));
    // The last argument ties the errand to a conversation. It then marks that conversation as one
    // with errands and gets no row of its own, which is why the counts below are 1 under "errands"
    // and 2 under "all".
    errands->list = {errand(QStringLiteral("e"), TaskStatus::done, kNow.addDays(-1), withErrand->id())};
    auto &sidebar = makeSidebar({plain, withErrand});
    OruTest::ModelTester checked(sidebar.rows());

    const auto chips = sidebar.chips();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips.at(0).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("All"));
    EXPECT_EQ(chips.at(0).toMap().value(QStringLiteral("hint")).toString(), QStringLiteral("Shows every conversation"));
    EXPECT_TRUE(chips.at(0).toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_EQ(chips.at(1).toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Errands"));
    EXPECT_EQ(chips.at(1).toMap().value(QStringLiteral("hint")).toString(),
              QStringLiteral("Shows conversations with errands"));

    QSignalSpy filterSpy(&sidebar, &HistorySidebarModel::filterChanged);
    sidebar.setFilter(QStringLiteral("errands"));
    sidebar.setFilter(QStringLiteral("errands")); // choosing the current chip again changes nothing
    // An unknown filter name is ignored and does not fall back to "all". Three calls therefore
    // give one filterChanged, and the Errands chip stays selected.
    sidebar.setFilter(QStringLiteral("bogus"));
    EXPECT_EQ(filterSpy.count(), 1);
    EXPECT_TRUE(sidebar.chips().at(1).toMap().value(QStringLiteral("selected")).toBool());
    EXPECT_EQ(rowsOf(sidebar).size(), 1);

    sidebar.setQuery(QStringLiteral("plain")); // hidden by the filter: both apply
    // The answer comes in through the event loop, which waitForSearch keeps running. Until then
    // searching() holds the placeholder back, so showsNoResults can be judged only after the wait.
    waitForSearch(sidebar);
    EXPECT_TRUE(sidebar.showsNoResults());
    EXPECT_EQ(sidebar.noResultsTitle(), QStringLiteral("No Results for \u201Cplain\u201D"));
    // The query stays as it was. Lifting the filter is enough to bring back the title match on
    // "Plain" and take the placeholder away.
    sidebar.setFilter(QStringLiteral("all"));
    EXPECT_FALSE(sidebar.showsNoResults());

    sidebar.setQuery(QStringLiteral(" ")); // trimmed to nothing: everything shows
    EXPECT_EQ(rowsOf(sidebar).size(), 2);
    EXPECT_FALSE(sidebar.showsNoResults());

    // Parented to the first sidebar, so Qt deletes it when the fixture resets that one. It is
    // given no conversations and an empty registry, which leaves its list bare.
    auto &empty = *new HistorySidebarModel(&context(), &sidebar);
    empty.setErrands(std::make_shared<FakeErrands>());
    EXPECT_FALSE(empty.showsNoResults()); // an empty list with no query has no placeholder
    // A blank query still counts as a query for the placeholder. On this bare list a single space
    // turns showsNoResults on, while above, with two rows to show, the same space leaves it off.
    empty.setQuery(QStringLiteral(" "));
    EXPECT_TRUE(empty.showsNoResults());
}

TEST_F(HistorySidebarTest, SelectionNamesTheTurnOfALiveErrandOnly)
{
    const auto live = conversation(QStringLiteral("Live"), kNow);
    const auto finished = conversation(QStringLiteral("Finished"), kNow);
    const auto bare = conversation(QStringLiteral("Bare"), kNow);
    const QUuid turn = QUuid::createUuid();
    auto running = errand(QStringLiteral("r"), TaskStatus::running, kNow, live->id());
    // The turn has to be set before the errand goes into errands->list, because the list takes a
    // copy.
    running.turnId = turn;
    auto done = errand(QStringLiteral("d"), TaskStatus::done, kNow, finished->id());
    done.turnId = QUuid::createUuid();
    errands->list = {running, done};
    auto &sidebar = makeSidebar({live, finished, bare});
    OruTest::ModelTester checked(sidebar.rows());

    sidebar.setSelectionText(idText(live->id()));
    // pendingFocus is one value shared across the process, not a member of the sidebar. The
    // fixture clears it before and after each test so that a turn set here cannot reach the next
    // one.
    EXPECT_EQ(ChatViewModel::pendingFocus(), turn);
    // The selected row alone is highlighted.
    const HistoryRowsModel *rows = sidebar.rows();
    int highlighted = 0;
    // Goes over the headings too, so a highlighted heading would upset both the count and the id
    // check.
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->data(rows->index(i), HistoryRowsModel::HighlightedRole).toBool()) {
            ++highlighted;
            EXPECT_EQ(rows->data(rows->index(i), HistoryRowsModel::ItemIdRole).toString(), idText(live->id()));
        }
    EXPECT_EQ(highlighted, 1);

    // This errand has a turn id as well, but it is done. Selecting its conversation clears the
    // focus left by the one before and does not name the finished turn.
    sidebar.setSelectionText(idText(finished->id()));
    EXPECT_FALSE(ChatViewModel::pendingFocus());
    // Set by hand because the step above already emptied it. Otherwise the next check would pass
    // even if selecting a conversation without errands left the focus alone. The same goes for the
    // deselection after it.
    ChatViewModel::pendingFocus() = turn;
    sidebar.setSelectionText(idText(bare->id()));
    EXPECT_FALSE(ChatViewModel::pendingFocus());
    ChatViewModel::pendingFocus() = turn;
    sidebar.setSelectionText(QString());
    EXPECT_FALSE(ChatViewModel::pendingFocus());
    EXPECT_EQ(sidebar.selectionText(), QString());
}

TEST_F(HistorySidebarTest, MenuOffersScheduleAndHandsTheDraftOn)
{
    const auto asked = conversation(QStringLiteral("Morning brief"), kNow);
    // The person's message becomes the ask of the schedule draft below, and the conversation's
    // title becomes its label.
    message(asked, QStringLiteral("user"), QStringLiteral("What is new today?"), kNow.addSecs(-10));
    // Tied to no conversation, so it has a row and a menu of its own: "errandPin" in place of
    // "pin", and no "schedule".
    const auto standalone = errand(QStringLiteral("Alone"), TaskStatus::done, kNow);
    errands->list = {standalone};
    // An errand that cannot be pinned keeps its pin entry, greyed out. The entry is still first in
    // the menu, with "enabled" false.
    errands->pinnable = false;
    auto &sidebar = makeSidebar({asked});

    EXPECT_EQ(kinds(sidebar.menuEntries(idText(asked->id()))),
              (QStringList{QStringLiteral("pin"), QStringLiteral("share"), QStringLiteral("rename"),
                           QStringLiteral("schedule"), QStringLiteral("divider"), QStringLiteral("delete")}));
    const auto errandEntries = sidebar.menuEntries(idText(standalone.id));
    EXPECT_EQ(kinds(errandEntries), (QStringList{QStringLiteral("errandPin"), QStringLiteral("share"),
                                                 QStringLiteral("rename"), QStringLiteral("divider"),
                                                 QStringLiteral("delete")}));
    EXPECT_FALSE(errandEntries.first().toMap().value(QStringLiteral("enabled")).toBool());
    // An id that no row has gives an empty menu, not a failure.
    EXPECT_TRUE(sidebar.menuEntries(idText(QUuid::createUuid())).isEmpty());

    // No editor: the sheet says so, holding the draft.
    sidebar.chooseMenuEntry(idText(asked->id()), QStringLiteral("schedule"));
    // ASSERT, because schedulingItem() is dereferenced on the next lines and would be empty if no
    // sheet had opened.
    ASSERT_TRUE(sidebar.scheduling());
    EXPECT_EQ(sidebar.schedulingItem()->schedule.ask, QStringLiteral("What is new today?"));
    EXPECT_EQ(sidebar.schedulingItem()->schedule.label, QStringLiteral("Morning brief"));
    EXPECT_TRUE(sidebar.schedulingItem()->isNew);
    EXPECT_FALSE(sidebar.schedulingMessage().isEmpty());
    sidebar.closeSchedule();
    EXPECT_FALSE(sidebar.scheduling());

    // With an editor the draft goes there and no sheet of ours shows.
    auto editor = std::make_shared<RecordingEditor>();
    sidebar.setScheduleEditor(editor);
    sidebar.chooseMenuEntry(idText(asked->id()), QStringLiteral("schedule"));
    EXPECT_FALSE(sidebar.scheduling());
    ASSERT_EQ(editor->opened.size(), 1);
    // The message names no hour and no rhythm, yet the draft arrives complete: 8 o'clock, repeated
    // daily.
    EXPECT_EQ(editor->opened.first().schedule.hour, 8);
    EXPECT_EQ(editor->opened.first().schedule.repeat, Schedule::Repeat::daily);
}

TEST_F(HistorySidebarTest, ShareAndPinFromTheMenu)
{
    const auto c = conversation(QStringLiteral("Notes"), kNow.addDays(-20));
    message(c, QStringLiteral("user"), QStringLiteral("hello"), kNow.addDays(-20));
    auto task = errand(QStringLiteral("Errand"), TaskStatus::done, kNow);
    errands->list = {task};
    auto &sidebar = makeSidebar({c});
    SharingDesktop desktop;
    // The platform is installed as a bare pointer to a local object. It is taken out again
    // straight after the one call that needs it, before anything could use it past the end of this
    // test.
    AnswerPlatform::install(&desktop);
    sidebar.chooseMenuEntry(idText(c->id()), QStringLiteral("share"));
    AnswerPlatform::install(nullptr);
    // The shared text is the title, an empty line, and then the message with its speaker in front.
    EXPECT_EQ(desktop.shared, QStringList{QStringLiteral("Notes\n\nYou: hello")});

    sidebar.chooseMenuEntry(idText(c->id()), QStringLiteral("pin"));
    EXPECT_TRUE(c->saved());
    // 604800 seconds are 7 days, counted from the moment of pinning. The conversation is 20 days
    // old, so counting from its own date would give an expiry already past.
    EXPECT_EQ(c->expiresAt(), kNow.addSecs(604800));
    EXPECT_EQ(headings(sidebar).first(), QStringLiteral("Pinned"));

    sidebar.chooseMenuEntry(idText(task.id), QStringLiteral("errandPin"));
    EXPECT_TRUE(errands->list.first().isPinned());
    EXPECT_FALSE(sidebar.showsProblem());

    // The fake registry now reports this text for a change, and the sidebar shows what it is told.
    errands->failure = HistoryErrands::notSavedText();
    sidebar.chooseMenuEntry(idText(task.id), QStringLiteral("errandPin"));
    EXPECT_TRUE(sidebar.showsProblem());
    EXPECT_EQ(sidebar.problemText(), QStringLiteral("O.ru could not save this change on your device. Try again."));
    // Closed here so that the problem seen at the end can come only from the failed save.
    sidebar.dismissProblem();

    failSaves();
    // The conversation is already pinned, so this choice would unpin it. The save fails and the
    // pin has to survive.
    sidebar.chooseMenuEntry(idText(c->id()), QStringLiteral("pin"));
    EXPECT_TRUE(c->saved()); // rolled back to what is stored
    EXPECT_TRUE(sidebar.showsProblem());
}

TEST_F(HistorySidebarTest, RenameFillsTheFieldAndReportsOnlyFailures)
{
    const auto c = conversation(QStringLiteral("Trip plans"), kNow);
    auto task = errand(QStringLiteral("Errand title"), TaskStatus::done, kNow);
    errands->list = {task};
    auto &sidebar = makeSidebar({c});

    sidebar.chooseMenuEntry(idText(c->id()), QStringLiteral("rename"));
    EXPECT_TRUE(sidebar.renaming());
    EXPECT_EQ(sidebar.renameText(), QStringLiteral("Trip plans"));
    // Two spaces, 70 letters and a line break end up as 60 letters. The blanks go first and the
    // cut comes second: cutting to 60 first would keep the two spaces and leave 58 letters after
    // trimming.
    sidebar.setRenameText(QStringLiteral("  ") + QString(70, QLatin1Char('r')) + QStringLiteral("\n"));
    sidebar.commitRename();
    EXPECT_FALSE(sidebar.renaming());
    EXPECT_EQ(c->title(), QString(60, QLatin1Char('r')));
    // The index hears of the new title once, after a rename that went through. The count serves
    // below to show that other paths leave the index alone.
    EXPECT_EQ(index->retitles.size(), 1);
    EXPECT_FALSE(sidebar.showsProblem());
    sidebar.commitRename(); // a second click after the alert closed does nothing
    EXPECT_EQ(index->retitles.size(), 1);

    sidebar.chooseMenuEntry(idText(c->id()), QStringLiteral("rename"));
    // Blank once trimmed: the old title stays, and this is not reported as a problem.
    sidebar.setRenameText(QStringLiteral(" \n "));
    sidebar.commitRename();
    EXPECT_EQ(c->title(), QString(60, QLatin1Char('r')));
    EXPECT_FALSE(sidebar.showsProblem());

    // An errand is renamed by its registry, which reports its own failure.
    sidebar.chooseMenuEntry(idText(task.id), QStringLiteral("rename"));
    EXPECT_EQ(sidebar.renameText(), QStringLiteral("Errand title"));
    errands->failure = HistoryErrands::notSavedText();
    sidebar.setRenameText(QStringLiteral("line one\nline two"));
    sidebar.commitRename();
    EXPECT_EQ(errands->renames.size(), 1);
    // The registry gets the text as typed, line break included. Unlike a conversation's title, it
    // is not tidied by the sidebar on the way.
    EXPECT_EQ(errands->renames.first().second, QStringLiteral("line one\nline two"));
    EXPECT_FALSE(sidebar.renaming());
    EXPECT_TRUE(sidebar.showsProblem());
    sidebar.dismissProblem();

    // A conversation whose new title cannot be saved keeps its title and says so.
    failSaves();
    sidebar.chooseMenuEntry(idText(c->id()), QStringLiteral("rename"));
    sidebar.setRenameText(QStringLiteral("Never stored"));
    sidebar.commitRename();
    EXPECT_EQ(c->title(), QString(60, QLatin1Char('r')));
    EXPECT_TRUE(sidebar.showsProblem());
    EXPECT_EQ(sidebar.problemText(), HistoryErrands::notSavedText());
    // Still 1: a title that was not stored must not reach the index, or a search would find the
    // conversation under a name it does not have.
    EXPECT_EQ(index->retitles.size(), 1);

    // Cancelling a rename does not touch the problem message either; that has its own
    // dismissProblem.
    sidebar.cancelRename(); // nothing open: nothing happens
    EXPECT_TRUE(sidebar.showsProblem());
}

TEST_F(HistorySidebarTest, DeleteAsksFirstClearsTheSelectionAndTakesTheErrandsAlong)
{
    const auto gone = conversation(QStringLiteral("Trip plans"), kNow);
    const auto stays = conversation(QStringLiteral("Stays"), kNow.addSecs(-5));
    message(gone, QStringLiteral("user"), QStringLiteral("q"), kNow);
    DefaultsDictionary drafts;
    // Both drafts live in one dictionary under a single defaults key. Deleting a conversation has
    // to take its own entry out and write the rest back, so a second draft is there to show that
    // it stays.
    drafts.insert(ComposerDrafts::keyFor(gone->id()), DefaultsValue(QStringLiteral("half a thought")));
    drafts.insert(ComposerDrafts::keyFor(stays->id()), DefaultsValue(QStringLiteral("kept")));
    defaults.set(QLatin1String(ComposerDrafts::kDefaultsKey), DefaultsValue(drafts));
    // Both errands hang on the conversation to be deleted, one running and one done, since the
    // deletion must take them whatever their state.
    const auto riding = errand(QStringLiteral("riding"), TaskStatus::running, kNow, gone->id());
    const auto older = errand(QStringLiteral("older"), TaskStatus::done, kNow.addDays(-1), gone->id());
    errands->list = {riding, older};
    auto &sidebar = makeSidebar({gone, stays});

    // Delete with nothing selected asks nothing.
    sidebar.askDeleteSelected();
    EXPECT_FALSE(sidebar.deleteAsking());

    sidebar.setSelectionText(idText(gone->id()));
    sidebar.askDeleteSelected();
    ASSERT_TRUE(sidebar.deleteAsking());
    EXPECT_EQ(sidebar.deleteTitle(), QStringLiteral("Delete \u201CTrip plans\u201D?"));
    EXPECT_EQ(sidebar.deleteMessage(),
              QStringLiteral("The conversation, its errands and their steps go for good. A running errand stops first."));
    // Asking changes nothing by itself; the records go only with commitDelete.
    sidebar.cancelDelete();
    EXPECT_FALSE(sidebar.deleteAsking());
    EXPECT_FALSE(gone->isDeleted());

    sidebar.chooseMenuEntry(idText(gone->id()), QStringLiteral("delete"));
    // Told first, while its records are still whole, so a window can let go of it.
    QList<bool> wholeWhenTold;
    QList<QUuid> told;
    QObject::connect(&sidebar, &HistorySidebarModel::aboutToDelete, &sidebar, [&](const QUuid &id) {
        told.append(id);
        // Reads the state at the moment of the signal. Checked after commitDelete it would be too
        // late to tell which came first. The test's own shared pointer keeps the object readable
        // afterwards.
        wholeWhenTold.append(!gone->isDeleted());
    });
    sidebar.commitDelete();
    EXPECT_EQ(told, QList<QUuid>{gone->id()});
    EXPECT_EQ(wholeWhenTold, QList<bool>{true});
    EXPECT_FALSE(sidebar.deleteAsking());
    EXPECT_EQ(sidebar.selectionText(), QString());
    // Both errands are handed to the registry for removal, in the order the registry lists them.
    EXPECT_EQ(errands->removed, (QList<QUuid>{riding.id, older.id}));
    const auto left = defaults.dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey));
    // ASSERT, because the dictionary comes back as an optional and is dereferenced next.
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->contains(ComposerDrafts::keyFor(gone->id())));
    EXPECT_TRUE(left->contains(ComposerDrafts::keyFor(stays->id())));
    EXPECT_EQ(rowsOf(sidebar).size(), 1);
    EXPECT_FALSE(sidebar.showsProblem());

    // Deleting another item leaves the selection alone.
    const auto alone = errand(QStringLiteral("alone"), TaskStatus::done, kNow);
    errands->list = {alone};
    sidebar.setSelectionText(idText(stays->id()));
    sidebar.chooseMenuEntry(idText(alone.id), QStringLiteral("delete"));
    sidebar.commitDelete();
    EXPECT_EQ(sidebar.selectionText(), idText(stays->id()));
    EXPECT_EQ(errands->removed.last(), alone.id);

    // A selection the filter hides is not asked about.
    sidebar.setFilter(QStringLiteral("errands"));
    sidebar.askDeleteSelected();
    EXPECT_FALSE(sidebar.deleteAsking());
}

TEST_F(HistorySidebarTest, FailedDeleteKeepsEverythingAndSaysNotSaved)
{
    const auto c = conversation(QStringLiteral("Precious"), kNow);
    message(c, QStringLiteral("user"), QStringLiteral("q"), kNow);
    errands->list = {errand(QStringLiteral("e"), TaskStatus::done, kNow, c->id())};
    auto &sidebar = makeSidebar({c});
    sidebar.setSelectionText(idText(c->id()));
    // Called once the records are in place, so that the save that fails is the one made by the
    // deletion.
    failSaves();

    sidebar.askDeleteSelected();
    sidebar.commitDelete();
    EXPECT_TRUE(sidebar.showsProblem());
    EXPECT_EQ(sidebar.problemText(), HistoryErrands::notSavedText());
    EXPECT_FALSE(c->isDeleted());
    // The errands must not go before the conversation's deletion is stored. In the other order a
    // failed save would leave the conversation without them.
    EXPECT_TRUE(errands->removed.isEmpty());
    EXPECT_EQ(rowsOf(sidebar).size(), 1);
    // A deletion that goes through clears the selection; one that fails leaves it, so the person
    // can try again on the same row.
    EXPECT_EQ(sidebar.selectionText(), idText(c->id()));
    sidebar.dismissProblem();
    EXPECT_FALSE(sidebar.showsProblem());
}

TEST_F(HistorySidebarTest, MessagesAreSearchedOffTheInterfaceThreadAndJoinTheTitleMatches)
{
    const auto titled = conversation(QStringLiteral("Walrus facts"), kNow);
    const auto body = conversation(QStringLiteral("Zoo trip"), kNow.addSecs(-60));
    message(body, QStringLiteral("assistant"), QStringLiteral("The walrus colony sleeps on the ice."),
            kNow.addSecs(-70));
    // The word stands only inside the marked block, and "Saved." is all that lies outside it. That
    // makes this conversation the one to tell whether the block is searched.
    const auto hidden = conversation(QStringLiteral("Notes"), kNow.addSecs(-120));
    message(hidden, QStringLiteral("assistant"),
            QStringLiteral("Saved.\n<<<ORUMEMORY Walrus>>>\nwalrus tusks\n<<<RUDUZEREDIZO>>>"), kNow.addSecs(-130));
    message(conversation(QStringLiteral("Other"), kNow.addSecs(-200)), QStringLiteral("user"),
            QStringLiteral("nothing here"), kNow.addSecs(-210));
    auto &sidebar = makeSidebar({titled, body, hidden});

    QSignalSpy items(&sidebar, &HistorySidebarModel::itemsChanged);
    // Typed with blanks around it and in capitals, yet it has to find "Walrus" in a title and
    // "walrus" in a message: the query is trimmed and case does not count.
    sidebar.setQuery(QStringLiteral("  WALRUS "));
    // At once: the title match, and no "No Results" while the messages are read.
    if (sidebar.searching()) {
        EXPECT_FALSE(sidebar.showsNoResults());
        const auto first = rowsOf(sidebar);
        ASSERT_FALSE(first.isEmpty());
        EXPECT_EQ(first.first().title, QStringLiteral("Walrus facts"));
    }
    waitForSearch(sidebar);
    QStringList titles;
    for (const RowView &row : rowsOf(sidebar))
        titles.append(row.title);
    // A memory block's text is not what the person reads, so "Notes" stays out.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Walrus facts"), QStringLiteral("Zoo trip")}));
    EXPECT_GE(items.count(), 1);

    // Typing on replaces the search; only the newest answer is shown.
    sidebar.setQuery(QStringLiteral("walrus c"));
    sidebar.setQuery(QStringLiteral("walrus co"));
    sidebar.setQuery(QStringLiteral("ice"));
    waitForSearch(sidebar);
    titles.clear();
    for (const RowView &row : rowsOf(sidebar))
        titles.append(row.title);
    EXPECT_EQ(titles, QStringList{QStringLiteral("Zoo trip")});

    sidebar.setQuery(QStringLiteral("penguin"));
    waitForSearch(sidebar);
    EXPECT_TRUE(sidebar.showsNoResults());
}

// A letter typed on or taken back keeps the conversations found for the
// text before it listed until the new answer: typed on, the list shows a few
// too many and the answer only takes rows away; taken back, a few too few
// and the answer only adds. A text that neither holds nor is held by the
// last one starts from its title matches alone, as does the first letter.
TEST_F(HistorySidebarTest, ALetterTypedOnOrTakenBackKeepsTheLastMatchesUntilTheAnswer)
{
    // The dates step back a minute at a time, which fixes the order the expected lists below are
    // written in: Harbour, Cliffs, Meadow, Lighthouse tours.
    const auto harbour = conversation(QStringLiteral("Harbour"), kNow);
    message(harbour, QStringLiteral("assistant"), QStringLiteral("The lighthouse keeper waved."), kNow.addSecs(-10));
    const auto cliffs = conversation(QStringLiteral("Cliffs"), kNow.addSecs(-60));
    // Holds "light" and "rain" but not "lighth", so this is the row that comes and goes as the
    // letter h is typed or taken back.
    message(cliffs, QStringLiteral("user"), QStringLiteral("A light rain all day"), kNow.addSecs(-70));
    const auto meadow = conversation(QStringLiteral("Meadow"), kNow.addSecs(-120));
    message(meadow, QStringLiteral("user"), QStringLiteral("Sheep everywhere"), kNow.addSecs(-130));
    // A title match: listed at once for any text it holds.
    const auto titled = conversation(QStringLiteral("Lighthouse tours"), kNow.addSecs(-180));
    auto &sidebar = makeSidebar({harbour, cliffs, meadow, titled});

    const auto titles = [&] {
        QStringList out;
        for (const RowView &row : rowsOf(sidebar))
            out.append(row.title);
        return out;
    };
    const QString harbourT = QStringLiteral("Harbour");
    const QString cliffsT = QStringLiteral("Cliffs");
    const QString meadowT = QStringLiteral("Meadow");
    const QString toursT = QStringLiteral("Lighthouse tours");
    // One change of query: "from" is searched to its end, then "to" is set. beforeAnswer is the
    // list right after that, and answer is the list once the search is done.
    struct Case
    {
        const char *from;
        const char *to;
        QStringList beforeAnswer;
        QStringList answer;
    };
    // For "light", Harbour matches through "lighthouse" in its message, Cliffs through "light
    // rain", and Lighthouse tours through its title. Before the answer to a first query the title
    // match stands alone.
    const Case cases[] = {
        // The first letter: the title matches at once.
        {"", "light", {toursT}, {harbourT, cliffsT, toursT}},
        // Typed on: Cliffs stays until the answer takes it away.
        {"light", "lighth", {harbourT, cliffsT, toursT}, {harbourT, toursT}},
        // Taken back: Cliffs comes with the answer.
        {"lighth", "light", {harbourT, toursT}, {harbourT, cliffsT, toursT}},
        // Held by the last text without being its start: still kept.
        {"lighthouse", "house", {harbourT, toursT}, {harbourT, toursT}},
        // Neither: the title matches alone until the answer.
        {"light", "sheep", {}, {meadowT}},
        {"sheep", "rain", {}, {cliffsT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        // The wait matters: the rows kept for the next text are those of a finished search, so
        // "from" must have its full answer before "to" is set.
        sidebar.setQuery(QString::fromUtf8(c.from));
        waitForSearch(sidebar);
        sidebar.setQuery(QString::fromUtf8(c.to));
        // No event has run since: the search's answer cannot have come.
        ASSERT_TRUE(sidebar.searching());
        EXPECT_EQ(titles(), c.beforeAnswer);
        // From "light" to "sheep" the list is empty at this point, and still there is no
        // placeholder, because an unfinished search may yet find something.
        EXPECT_FALSE(sidebar.showsNoResults());
        waitForSearch(sidebar);
        EXPECT_EQ(titles(), c.answer);
    }
}

TEST_F(HistorySidebarTest, AMessageNotSavedYetIsSearchedAsItIsNow)
{
    const auto c = conversation(QStringLiteral("Harbour"), kNow);
    message(c, QStringLiteral("user"), QStringLiteral("about the ferry"), kNow.addSecs(-20));
    auto &sidebar = makeSidebar({c});
    // A first search over a saved message, to show that the conversation is found in the ordinary
    // way before the unsaved one is added.
    sidebar.setQuery(QStringLiteral("ferry"));
    waitForSearch(sidebar);
    EXPECT_EQ(rowsOf(sidebar).size(), 1);

    // An answer still streaming (inserted, not saved): its conversation is
    // searched as it is now, the store's copy knows nothing of it yet.
    auto streaming = Message::create(QStringLiteral("assistant"), QStringLiteral("The lighthouse opens at nine."),
                                     MessageStatus::Streaming, [] { return kNow; });
    // Inserted and linked to its conversation without a save. Saving here would put the text in
    // the store and leave nothing to tell the two ways of searching apart.
    context().insert(streaming);
    streaming->setConversation(c);
    sidebar.setQuery(QStringLiteral("lighthouse"));
    waitForSearch(sidebar);
    EXPECT_EQ(rowsOf(sidebar).size(), 1);

    // A new message saved while the text is searched joins after the re-search.
    context().save();
    const auto other = conversation(QStringLiteral("Later"), kNow.addSecs(-5));
    sidebar.setConversations({c, other});
    sidebar.setQuery(QStringLiteral("seagull"));
    waitForSearch(sidebar);
    EXPECT_TRUE(sidebar.showsNoResults());
    // The query is not set again: saving a matching message has to start a new search for the text
    // already there.
    message(other, QStringLiteral("user"), QStringLiteral("a seagull took my chips"), kNow.addSecs(-4));
    // Run before the wait so that the sidebar can take note of the new message. waitForSearch
    // returns at once when no search is under way, and called first it could end before the new
    // one had begun.
    QCoreApplication::processEvents();
    waitForSearch(sidebar);
    // ASSERT, because first() must not be called on an empty list.
    ASSERT_EQ(rowsOf(sidebar).size(), 1);
    EXPECT_EQ(rowsOf(sidebar).first().title, QStringLiteral("Later"));
}

}  // namespace HistorySidebarTests
