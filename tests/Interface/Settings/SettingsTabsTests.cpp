// The Settings window's tabs and panes, the Appearance, Storage and Account
// panes: which tab a stored pane selects (exactly and case-sensitively), what
// picking a tab or a segment stores, the wave tiles, the wash's outcome and
// its colour, the account key's paste check and switch, and the Top Up key.
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruAccount.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Interface/Settings/AccountPane.h"
#include "oru/Interface/Settings/AppearancePane.h"
#include "oru/Interface/Settings/SettingsPanes.h"
#include "oru/Interface/Settings/StoragePane.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/WashOutcome.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace SettingsTabsTests {

namespace {

// The entry under which the selected pane is stored; the window keeps its whole selection in this
// one string.
const QString kPaneKey = QString::fromLatin1(SettingsPanes::kSelectedPaneKey);

// Reduces the view's segments to their stored names, in order; a tab with a single pane gives an
// empty list.
QStringList segmentRaws(const SettingsViewModel &view)
{
    QStringList out;
    for (const QVariant &s : view.segments())
        out << s.toMap().value(QStringLiteral("raw")).toString();
    return out;
}

} // namespace

// ---------------------------------------------------------------- tabs and panes

TEST(SettingsTabs, TheStoredPaneChoosesTheTabExactlyAndIsNeverRewritten)
{
    // No stored value and an empty stored string are separate rows, because both show the default
    // pane but only the second has an entry that must survive. The height belongs to the pane, not
    // the tab: "general" is 220 and "dictation" 560 on the same tab.
    const struct
    {
        std::optional<const char *> stored;
        SettingsTab tab;
        const char *pane;
        QStringList segments;
        int height;
    } cases[] = {
        {std::nullopt, SettingsTab::appearance, "general", {"general", "dictation"}, 220},
        {"tasks", SettingsTab::agent, "tasks", {"memory", "tasks", "externalBrain"}, 640},
        {"dictation", SettingsTab::appearance, "dictation", {"general", "dictation"}, 560},
        {"externalBrain", SettingsTab::agent, "externalBrain", {"memory", "tasks", "externalBrain"}, 600},
        {"account", SettingsTab::account, "account", {}, 420},
        {"storage", SettingsTab::storage, "storage", {}, 220},
        {"privacy", SettingsTab::privacy, "privacy", {}, 560},
        // Not exactly a pane: the Appearance tab on its Appearance pane.
        {"Dictation", SettingsTab::appearance, "general", {"general", "dictation"}, 220},
        {"", SettingsTab::appearance, "general", {"general", "dictation"}, 220},
        {"voice", SettingsTab::appearance, "general", {"general", "dictation"}, 220},
        {"agent", SettingsTab::appearance, "general", {"general", "dictation"}, 220},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)"));
        MemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(kPaneKey, QString::fromUtf8(*c.stored));
        SettingsViewModel view(&defaults);
        EXPECT_EQ(view.tab(), c.tab);
        // The index is the tab's place in tabs(), so it moves with that list.
        EXPECT_EQ(view.tabIndex(), int(SettingsPanes::tabs().indexOf(c.tab)));
        EXPECT_EQ(view.pane(), QString::fromLatin1(c.pane));
        EXPECT_EQ(segmentRaws(view), c.segments);
        EXPECT_EQ(view.contentHeight(), c.height);
        // Tabs with one pane have no segments to index, so the check is only for the others. For
        // "tasks" the segments are memory, tasks and externalBrain, and the index must be 1.
        if (!c.segments.isEmpty()) {
            EXPECT_EQ(c.segments.at(view.segmentIndex()), QString::fromLatin1(c.pane));
        }
        // Reading never writes.
        EXPECT_EQ(defaults.contains(kPaneKey), c.stored.has_value());
        if (c.stored) {
            // An unknown text such as "Dictation" stays as it was, although the window shows the
            // default pane in its place.
            EXPECT_EQ(defaults.stringOr(kPaneKey), QString::fromUtf8(*c.stored));
        }
    }
}

TEST(SettingsTabs, TabsComeInOrderWithTheirTitlesSymbolsAndLabels)
{
    MemoryUserDefaults defaults;
    SettingsViewModel view(&defaults);
    QStringList titles, symbols;
    for (const QVariant &t : view.tabs()) {
        titles << t.toMap().value(QStringLiteral("title")).toString();
        symbols << t.toMap().value(QStringLiteral("symbol")).toString();
    }
    EXPECT_EQ(titles, (QStringList{"Account", "Appearance", "Agent", "Storage", "Privacy"}));
    EXPECT_EQ(symbols, (QStringList{"creditcard", "paintbrush", "checklist", "archivebox", "lock.shield"}));
    // Each is drawn from an icon of the kit, not the kit's mark for a missing one.
    for (const QString &symbol : symbols)
        EXPECT_TRUE(kitSymbol(symbol).has_value()) << symbol.toStdString();
    QStringList labels;
    // The labels follow the order of panes(), which differs from that of the tabs: Appearance
    // comes first here, Account there.
    for (SettingsPane pane : SettingsPanes::panes())
        labels << SettingsPanes::segmentLabel(pane);
    EXPECT_EQ(labels, (QStringList{"Appearance", "Account", "External Brain", "Memory", "Voice", "Privacy", "Storage",
                                   "Errands"}));
    EXPECT_EQ(view.width(), 680);
}

TEST(SettingsTabs, ATabOpensOnItsFirstPaneAndASegmentStoresItsPane)
{
    MemoryUserDefaults defaults;
    defaults.set(kPaneKey, QStringLiteral("tasks"));
    SettingsViewModel view(&defaults);
    // Counts the signal that tells the window to draw its selection again.
    int redraws = 0;
    QObject::connect(&view, &SettingsViewModel::selectionChanged, [&] { ++redraws; });

    // Clicking the Agent tab while "tasks" is stored goes to its first pane.
    view.chooseTab(int(SettingsPanes::tabs().indexOf(SettingsTab::agent)));
    // Choosing a tab always stores its first pane, even when that tab is already showing another
    // of its panes.
    EXPECT_EQ(defaults.stringOr(kPaneKey), QStringLiteral("memory"));
    EXPECT_EQ(view.pane(), QStringLiteral("memory"));

    view.choosePane(QStringLiteral("externalBrain"));
    EXPECT_EQ(defaults.stringOr(kPaneKey), QStringLiteral("externalBrain"));
    EXPECT_EQ(view.tab(), SettingsTab::agent);

    const struct
    {
        SettingsTab tab;
        const char *stored;
    } firsts[] = {{SettingsTab::account, "account"}, {SettingsTab::appearance, "general"},
                  {SettingsTab::agent, "memory"},   {SettingsTab::storage, "storage"},
                  {SettingsTab::privacy, "privacy"}};
    // Goes through all five tabs; the last one leaves "privacy" stored, which the refusals below
    // must not change.
    for (const auto &f : firsts) {
        view.chooseTab(int(SettingsPanes::tabs().indexOf(f.tab)));
        EXPECT_EQ(defaults.stringOr(kPaneKey), QString::fromLatin1(f.stored));
    }
    // Not a pane, or no tab: nothing is stored.
    view.choosePane(QStringLiteral("voice"));
    // With five tabs the valid indexes are 0 to 4, so 5 is just past the end and -1 just before
    // the start.
    view.chooseTab(5);
    view.chooseTab(-1);
    EXPECT_EQ(defaults.stringOr(kPaneKey), QStringLiteral("privacy"));
    // Seven choices changed the stored pane above. The check is only a lower bound, so further
    // signals do no harm.
    EXPECT_GE(redraws, 6);

    // A caller that writes "dictation" while the window is open moves it at once.
    defaults.set(kPaneKey, QStringLiteral("dictation"));
    // The view has to work its tab and pane out from the defaults, or follow their changes; a copy
    // kept from its construction would still say "privacy" here.
    EXPECT_EQ(view.tab(), SettingsTab::appearance);
    EXPECT_EQ(view.pane(), QStringLiteral("dictation"));
}

// ---------------------------------------------------------------- appearance

TEST(AppearancePane, TheStoredWaveMarksExactlyOneTileOrNone)
{
    // With nothing stored the system tile is marked. "light" and "Night" match no tile's value, so
    // no tile is marked and the default does not step in.
    const struct
    {
        std::optional<const char *> stored;
        const char *selected; // "" for none
    } cases[] = {
        {std::nullopt, "system"}, {"systemSunset", "systemSunset"}, {"sunset", "sunset"},
        {"light", ""},            {"Night", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or("(nothing)"));
        MemoryUserDefaults defaults;
        if (c.stored)
            defaults.set(QString::fromLatin1(kWaveKey), QString::fromUtf8(*c.stored));
        GeneralTabModel pane(&defaults);
        QStringList selected;
        for (const QVariant &w : pane.waves()) {
            const QString value = w.toMap().value(QStringLiteral("value")).toString();
            if (pane.isSelected(value))
                selected << value;
        }
        // Comparing the whole list catches a second marked tile as well as a missing one. An empty
        // expected text stands for an empty list.
        EXPECT_EQ(selected, *c.selected ? QStringList{QString::fromLatin1(c.selected)} : QStringList{});
    }
    MemoryUserDefaults defaults;
    GeneralTabModel pane(&defaults);
    QStringList pictures, names;
    for (const QVariant &w : pane.waves()) {
        pictures << w.toMap().value(QStringLiteral("picture")).toString();
        names << w.toMap().value(QStringLiteral("accessibleName")).toString();
    }
    // The pictures fix the order of the tiles as well as their number, so the name checked below
    // belongs to the second tile.
    EXPECT_EQ(pictures, (QStringList{"icon-preview-system", "icon-preview-system-sunset", "icon-preview-night",
                                     "icon-preview-light", "icon-preview-sunset"}));
    EXPECT_EQ(names.at(1), QStringLiteral("Dusk appearance"));
    EXPECT_TRUE(pane.choose(QStringLiteral("sunset")));
    EXPECT_EQ(defaults.stringOr(QString::fromLatin1(kWaveKey)), QStringLiteral("sunset"));
    // A value without a tile is refused and leaves the earlier choice as it was.
    EXPECT_FALSE(pane.choose(QStringLiteral("light")));
    EXPECT_EQ(defaults.stringOr(QString::fromLatin1(kWaveKey)), QStringLiteral("sunset"));
}

// ---------------------------------------------------------------- storage

namespace {

// Drives a wash from the test: it stays suspended until the gate is filled, so the state in
// between can be checked. It is held by shared pointer, as the test and the running wash both use
// it.
struct WashScript
{
    OnceBox<bool> gate; // true: succeed; false: throw the wash's own error
    std::optional<std::string> other; // a different error to throw
    int runs = 0;
};

// The script is taken by value, so the coroutine's frame owns a share and the script lives as long
// as the suspended wash does.
QCoro::Task<void> scriptedWash(std::shared_ptr<WashScript> script)
{
    // Counted before the wait, so a wash that has begun but not finished already shows.
    ++script->runs;
    const bool ok = co_await script->gate;
    // Checked before the gate's value, so a set error is thrown even when the gate says success.
    if (script->other)
        throw std::runtime_error(*script->other);
    if (!ok)
        throw PrivacyWipeError({QStringLiteral("the brain indexes")});
}

StorageTabModel::Washer washerOf(std::shared_ptr<WashScript> script)
{
    // Each call starts a new run on the same script, which is how a second start would show up in
    // runs.
    return [script] { return scriptedWash(script); };
}

} // namespace

TEST(StoragePane, TheOutcomesColourFollowsWhatHappenedNotItsWording)
{
    const struct
    {
        const char *name;
        bool succeeds;
        std::optional<std::string> other;
        QString message;
        bool isError;
    } cases[] = {
        {"success", true, std::nullopt, StorageTabModel::successText(), false},
        {"the wash's failure", false, std::nullopt, QString::fromUtf8(PrivacyWipeError::kStorageText), true},
        // An error whose text happens to begin like the success line is still an error.
        {"an error reading like success", false, std::string("Deleted nothing: the disk is read-only."),
         QStringLiteral("Deleted nothing: the disk is read-only."), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<WashScript>();
        script->other = c.other;
        StorageTabModel pane(washerOf(script));
        // The steps must come in this order: asking opens the question, and only confirming closes
        // it and marks the pane as washing. That mark is already set before the gate opens.
        pane.askToWash();
        ASSERT_TRUE(pane.confirming());
        pane.confirm();
        EXPECT_FALSE(pane.confirming());
        EXPECT_TRUE(pane.washing());
        // A second wash while one runs is refused.
        pane.askToWash();
        EXPECT_FALSE(pane.confirming());
        // Called while the pane is already washing; the count of runs below shows that the washer
        // is entered only once.
        OruTest::start(pane.wash());
        // Filling the gate lets the wash end, and the loop is then turned until the pane has seen
        // the result.
        script->gate.fulfil(c.succeeds);
        ASSERT_TRUE(OruTest::spinUntil([&] { return !pane.washing(); }));
        EXPECT_EQ(script->runs, 1);
        EXPECT_EQ(pane.message(), c.message);
        // The flag has to come from whether the wash threw. In the last row the message begins
        // like a success, so a colour judged by the text would be wrong.
        EXPECT_EQ(pane.messageIsError(), c.isError);
    }
}

TEST(StoragePane, CancellingWashesNothingAndALaterSuccessReplacesAFailure)
{
    auto script = std::make_shared<WashScript>();
    StorageTabModel pane(washerOf(script));
    pane.askToWash();
    pane.cancel();
    // Gives a wash that had been queued by mistake the chance to run, so that the zero below means
    // something.
    OruTest::drainEvents();
    EXPECT_EQ(script->runs, 0);
    EXPECT_TRUE(pane.message().isEmpty());

    // The gate is filled beforehand, so the wash runs to its end without waiting.
    script->gate.fulfil(false);
    OruTest::finish(pane.wash());
    EXPECT_TRUE(pane.messageIsError());

    // The first script's gate already holds false, so a success needs a script of its own.
    auto second = std::make_shared<WashScript>();
    StorageTabModel again(washerOf(second));
    second->gate.fulfil(true);
    // The same pane keeps the old line while a new wash runs; here a fresh one shows the success.
    OruTest::finish(again.wash());
    EXPECT_EQ(again.message(), StorageTabModel::successText());
    EXPECT_FALSE(again.messageIsError());
}

// ---------------------------------------------------------------- account

namespace {

// Four times the sixteen hexadecimal digits, so 64 characters; the paste check's bad rows are cut
// from or added to this one.
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

// The account services' state and log in one place. The upper fields decide how each service
// answers, and the lists and discards record what the pane asked for. The pane and the test share
// it, so a test can read it at any point.
struct AccountScript
{
    // The key in use is separate from a pending one that is being moved to. A move goes from
    // pending to stored, and a key left in pending can still be recovered.
    std::optional<QString> stored;
    std::optional<QString> pending;
    bool stageWorks = true;
    bool finishWorks = true;
    // Null means the service accepts the move; anything else is thrown to the caller.
    std::exception_ptr adoptError;
    std::optional<qint64> balance = 1'234'567;
    bool ownerPasses = true;
    QString anonymousID = QStringLiteral("0a1b2c3d-0000-4000-8000-00000000abcd");
    QStringList staged, adopted, copied;
    QList<QUrl> opened;
    int discards = 0;
    qint64 spent = 0;
};

// These finish without waiting for anything. Their arguments are taken by value, so the coroutine
// holds its own copy.
QCoro::Task<std::optional<QString>> value(std::optional<QString> v) { co_return v; }
QCoro::Task<bool> answer(bool v) { co_return v; }
QCoro::Task<void> nothing() { co_return; }
// Without a balance it throws, as a failed request would; the error reaches whoever awaits the
// task.
QCoro::Task<qint64> balanceOf(std::optional<qint64> b)
{
    if (!b)
        throw std::runtime_error("offline");
    co_return *b;
}
QCoro::Task<void> adoptWith(std::exception_ptr error)
{
    // The check is needed because rethrowing a null exception pointer is undefined.
    if (error)
        std::rethrow_exception(error);
    co_return;
}

// Every function that needs state captures the shared script, so changes made after the pane
// exists take effect at its next call.
AccountServices servicesOf(std::shared_ptr<AccountScript> s)
{
    AccountServices a;
    a.balance = [s] { return balanceOf(s->balance); };
    // The verifier is recorded before any failure, so adopted lists the attempts and not just the
    // successes.
    a.adopt = [s](QString verifier) {
        s->adopted << verifier;
        return adoptWith(s->adoptError);
    };
    a.storedSecret = [s] { return value(s->stored); };
    a.pendingSecret = [s] { return value(s->pending); };
    // The key is recorded even when staging is refused. Staging works if nothing is pending or the
    // same key already is; a different pending key is never overwritten, as it may be the only
    // copy.
    a.stagePending = [s](QString key) {
        s->staged << key;
        if (s->stageWorks && (!s->pending || *s->pending == key)) {
            s->pending = key;
            return answer(true);
        }
        return answer(false);
    };
    // Only the key that is pending can become the stored one. An empty pending value equals no
    // key, so finishing without staging is refused.
    a.finishPending = [s](QString key) {
        if (!s->finishWorks || s->pending != key)
            return answer(false);
        s->stored = key;
        s->pending.reset();
        return answer(true);
    };
    // Counts each call, even with nothing pending, so the tests can tell that a key was dropped on
    // purpose.
    a.discardPending = [s] {
        ++s->discards;
        s->pending.reset();
        return nothing();
    };
    // A fixed key in the valid form, 64 hexadecimal digits, so a test can recognise one the pane
    // made by itself.
    a.newSecret = [] { return QStringLiteral("f").repeated(64); };
    a.anonymousID = [s] { return s->anonymousID; };
    a.confirmOwner = [s](QString) { return answer(s->ownerPasses); };
    a.spentMicro = [s] { return s->spent; };
    a.webBase = [] { return QUrl(QStringLiteral("https://oru.example")); };
    a.copy = [s](const QString &text) { s->copied << text; };
    a.open = [s](const QUrl &url) { s->opened << url; };
    return a;
}

} // namespace

TEST(AccountPane, ThePasteCheckAndTheSwitchReadTheKeyTheSameWay)
{
    // Case, surrounding blanks and line breaks are tolerated, while a wrong length, a letter
    // beyond f or a blank inside is not. 63 and 65 digits mark both sides of the only length
    // accepted.
    const struct
    {
        const char *name;
        QString pasted;
        bool valid;
    } cases[] = {
        {"lower case", kKey, true},
        {"upper case", kKey.toUpper(), true},
        {"spaces around", QStringLiteral("  ") + kKey + QStringLiteral("\t"), true},
        // The check and the switch both drop line breaks: what the button
        // accepts is what the switch moves to.
        {"a newline after", kKey + QStringLiteral("\n"), true},
        {"a line break before", QStringLiteral("\r\n") + kKey, true},
        {"63 digits", kKey.left(63), false},
        {"65 digits", kKey + QStringLiteral("0"), false},
        {"not hexadecimal", kKey.left(63) + QStringLiteral("g"), false},
        {"a space inside", kKey.left(32) + QStringLiteral(" ") + kKey.mid(32), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<AccountScript>();
        AccountTabModel pane(servicesOf(script));
        pane.setImportField(c.pasted);
        EXPECT_EQ(pane.importValid(), c.valid);
        EXPECT_EQ(pane.reviewEnabled(), c.valid);
        // Return asks for confirmation only when the field holds a valid key, the same rule that
        // enables the button.
        pane.returnPressed();
        EXPECT_EQ(pane.confirmImport(), c.valid);
        // With no key passed, the switch takes the one in the field.
        OruTest::finish(pane.switchAccount(std::nullopt, false));
        if (c.valid) {
            // Every accepted form ends as the same lower-case key: the upper-case row and the
            // padded ones all stage exactly kKey.
            EXPECT_EQ(script->staged, QStringList{kKey});
            // The service is given the verifier worked out from the key, not the key.
            EXPECT_EQ(script->adopted, QStringList{*OruAccount::verifier(kKey)});
            EXPECT_EQ(pane.message(), AccountTabModel::successText());
            EXPECT_FALSE(pane.messageIsError());
            EXPECT_EQ(pane.secret(), kKey);
            EXPECT_TRUE(pane.importField().isEmpty());
        } else {
            // A bad key is refused before anything is staged, so nothing is left to recover or
            // discard.
            EXPECT_TRUE(script->staged.isEmpty());
            EXPECT_EQ(pane.message(), AccountTabModel::keyFormatText());
            EXPECT_TRUE(pane.messageIsError());
        }
        EXPECT_FALSE(pane.working());
    }
}

TEST(AccountPane, AFailedMoveKeepsOrDropsThePendingKeyByWhatTheServiceSaid)
{
    // A clear refusal, busy or one of the 4xx answers, means the move did not happen, so the
    // pending key is dropped. After a 500 or a lost connection the service may have moved the
    // account anyway, so the key must be kept for another try.
    const struct
    {
        const char *name;
        std::exception_ptr error;
        QString message;
        bool keepsPending;
    } cases[] = {
        {"busy", std::make_exception_ptr(OruAPI::APIError::accountBusy()), AccountTabModel::busyText(), false},
        {"400", std::make_exception_ptr(OruAPI::APIError::http(400)), AccountTabModel::rejectedText(), false},
        {"401", std::make_exception_ptr(OruAPI::APIError::http(401)), AccountTabModel::rejectedText(), false},
        {"429", std::make_exception_ptr(OruAPI::APIError::http(429)), AccountTabModel::rejectedText(), false},
        {"500", std::make_exception_ptr(OruAPI::APIError::http(500)), AccountTabModel::retryText(), true},
        {"lost connection", std::make_exception_ptr(std::runtime_error("reset")), AccountTabModel::retryText(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<AccountScript>();
        script->adoptError = c.error;
        AccountTabModel pane(servicesOf(script));
        pane.setImportField(kKey);
        OruTest::finish(pane.switchAccount(std::nullopt, false));
        EXPECT_EQ(pane.message(), c.message);
        EXPECT_TRUE(pane.messageIsError());
        // The pane's own view and the services' state are both checked, so neither can keep a key
        // the other has let go.
        EXPECT_EQ(pane.hasRecoveryKey(), c.keepsPending);
        EXPECT_EQ(script->pending.has_value(), c.keepsPending);
        // A clear refusal discards exactly once; an uncertain one never does.
        EXPECT_EQ(script->discards, c.keepsPending ? 0 : 1);
        EXPECT_TRUE(pane.secret().isEmpty());
        EXPECT_FALSE(pane.working());
    }
}

TEST(AccountPane, TheKeyringOrTheFinishRefusingSaysSoAndMovesOrKeepsNothing)
{
    auto refused = std::make_shared<AccountScript>();
    refused->stageWorks = false;
    AccountTabModel pane(servicesOf(refused));
    // The key is passed directly here, so the import field stays out of it.
    OruTest::finish(pane.switchAccount(kKey, false));
    EXPECT_EQ(pane.message(), AccountTabModel::keychainText());
    // Staging comes before the service is asked. If the key cannot be kept, the account must not
    // move to it.
    EXPECT_TRUE(refused->adopted.isEmpty());

    auto unfinished = std::make_shared<AccountScript>();
    // The service has accepted the move by this point and only the last local step fails, so the
    // key must stay pending or access to the account would be lost.
    unfinished->finishWorks = false;
    AccountTabModel second(servicesOf(unfinished));
    OruTest::finish(second.switchAccount(kKey, false));
    EXPECT_EQ(second.message(), AccountTabModel::notActiveText());
    EXPECT_TRUE(second.hasRecoveryKey());
    EXPECT_TRUE(unfinished->pending.has_value());
}

TEST(AccountPane, RevealingWithoutAKeyMakesOneAndMovesTheAnonymousBalanceQuietly)
{
    auto script = std::make_shared<AccountScript>();
    AccountTabModel pane(servicesOf(script));
    OruTest::finish(pane.revealKeys());
    // With neither a stored nor a pending key, the pane makes one and takes it through staging,
    // adoption and finishing.
    EXPECT_EQ(pane.secret(), QStringLiteral("f").repeated(64));
    EXPECT_TRUE(pane.message().isEmpty());

    // When the owner check fails nothing is shown, and no key is made or staged either.
    auto refused = std::make_shared<AccountScript>();
    refused->ownerPasses = false;
    AccountTabModel closed(servicesOf(refused));
    OruTest::finish(closed.revealKeys());
    EXPECT_TRUE(closed.secret().isEmpty());
    EXPECT_TRUE(refused->staged.isEmpty());

    auto pendingOnly = std::make_shared<AccountScript>();
    // A key left over from an unfinished move is shown as the recovery key, not as the account's
    // secret, and no new key replaces it.
    pendingOnly->pending = kKey;
    AccountTabModel recovering(servicesOf(pendingOnly));
    OruTest::finish(recovering.revealKeys());
    EXPECT_EQ(recovering.recoveryKey(), kKey);
    EXPECT_TRUE(recovering.secret().isEmpty());
    EXPECT_TRUE(recovering.hasRecoveryKey());
}

// The Top Up key and the top-up address carry the anonymous id only: a text
// in any other form (the account key above all) goes nowhere.
TEST(AccountPane, TheTopUpKeyCarriesOnlyTheVerifierDerivedId)
{
    const QString derived = *OruAccount::derivedAnonymousID(kKey);
    // Only the derived id in its exact lower-case form is let through. The key and its verifier
    // are refused because of their form, and an upper-case id is refused rather than converted.
    const struct
    {
        const char *name;
        QString id;
        bool shown;
    } cases[] = {
        {"the id derived from the key", derived, true},
        {"the account key itself", kKey, false},
        {"the key's verifier", *OruAccount::verifier(kKey), false},
        {"upper-case id", derived.toUpper(), false},
        {"empty", QString(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<AccountScript>();
        script->anonymousID = c.id;
        AccountTabModel pane(servicesOf(script));
        pane.openTopUp();
        pane.copyTopUpKey();
        if (c.shown) {
            EXPECT_EQ(pane.topUpKey(), derived);
            // Asserted before the address is read, since first() must not be called on an empty
            // list.
            ASSERT_EQ(script->opened.size(), 1);
            // The id travels in the fragment, the part after the # sign, which a browser does not
            // send to the server with its request.
            EXPECT_EQ(script->opened.first().fragment(), derived);
            // Settings names this program as the page's source, after the
            // site's page and before the key.
            EXPECT_EQ(script->opened.first().toString(),
                      QStringLiteral("https://oru.example/topup.html?src=linux#") + derived);
            EXPECT_EQ(pane.topUpAddress(), script->opened.first());
            EXPECT_EQ(script->copied, QStringList{derived});
        } else {
            // A refused id leaves both texts empty, and the two actions called above neither
            // opened nor copied anything.
            EXPECT_TRUE(pane.topUpKey().isEmpty());
            EXPECT_TRUE(pane.topUpAddress().isEmpty());
            EXPECT_TRUE(script->opened.isEmpty());
            EXPECT_TRUE(script->copied.isEmpty());
        }
        for (const QUrl &url : script->opened)
            EXPECT_FALSE(url.toString().contains(kKey));
    }
}

TEST(AccountPane, BalanceAndSpendingTexts)
{
    // An unknown balance shows an ellipsis and not zero, so it cannot be taken for an empty
    // account.
    EXPECT_EQ(AccountKeys::balanceText(std::nullopt), QStringLiteral("\u2026"));
    EXPECT_EQ(AccountKeys::balanceText(0), QStringLiteral("$0.00"));
    // Amounts are in millionths of a dollar: 1,234,567 is 1.234567 and shows as $1.23, while
    // 12,345,678 is 12.345678 and rounds up to $12.35.
    EXPECT_EQ(AccountKeys::balanceText(1'234'567), QStringLiteral("$1.23"));
    EXPECT_EQ(AccountKeys::balanceText(12'345'678), QStringLiteral("$12.35"));
    const struct
    {
        // Spending too small to round to a cent still shows as something: 1 to 4,999 read "<
        // $0.01", and from 5,000, half a cent, it rounds up to $0.01. Only a true zero reads
        // $0.00.
        qint64 micro;
        const char *text;
    } spent[] = {{0, "$0.00"}, {1, "< $0.01"}, {4'999, "< $0.01"}, {5'000, "$0.01"}, {2'500'000, "$2.50"}};
    for (const auto &s : spent)
        EXPECT_EQ(AccountKeys::spentText(s.micro), QString::fromUtf8(s.text)) << s.micro;

    auto script = std::make_shared<AccountScript>();
    // Removing the balance makes the service throw, so the text stays at the ellipsis and the
    // failure is told in the message.
    script->balance.reset();
    AccountTabModel pane(servicesOf(script));
    OruTest::finish(pane.loadBalance());
    EXPECT_EQ(pane.balanceText(), QStringLiteral("\u2026"));
    EXPECT_EQ(pane.message(), AccountTabModel::balanceFailedText());
    EXPECT_TRUE(pane.messageIsError());
}

} // namespace SettingsTabsTests
