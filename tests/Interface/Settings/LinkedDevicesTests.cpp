// The linked phones section, the pairing sheet and the login item: the
// section's rows and why a pairing cannot start, revoking, the sheet's phase
// at each tick with its expiry line, the QR code made once per invitation,
// and the desktop's autostart entry.
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Settings/LinkDevicesHost.h"
#include "oru/Interface/Settings/LinkedDevicesSection.h"
#include "oru/Interface/Settings/PairingSheet.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Platform/ModelStore.h"

#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace LinkedDevicesTests {

namespace {

// A host whose fields the test sets and whose calls it counts.
class ScriptedHost final : public LinkDevicesHost
{
public:
    // The tests change an answer by assigning a field. That emits no signal, so they read the
    // model again or build a new one afterwards.
    State hostState = State::ready;
    QString reason = QStringLiteral("O.ru Link stopped on this computer.");
    QString url;
    std::optional<QDateTime> expires;
    std::optional<LinkPairingPreview> preview;
    std::optional<QString> completed;
    std::optional<QString> note;
    // One entry per beginPairing call, holding the keys handed over and the reapprove flag, so a
    // test can check both the number of calls and their arguments.
    QList<QPair<QStringList, bool>> begun;
    int cancels = 0, abandons = 0, confirms = 0, renewals = 0;

    State state() const override { return hostState; }
    QString unavailableReason() const override { return reason; }
    QString pairingURL() const override { return url; }
    std::optional<QDateTime> pairingExpiresAt() const override { return expires; }
    std::optional<LinkPairingPreview> pairingPreview() const override { return preview; }
    std::optional<QString> pairingCompletedName() const override { return completed; }
    std::optional<QString> pairingMessage() const override { return note; }
    void beginPairing(const QStringList &keys, bool reapprove) override { begun << qMakePair(keys, reapprove); }
    void retryListening() override {}
    void confirmCode() override { ++confirms; }
    void renewPairing() override { ++renewals; }
    void cancelPairing() override { ++cancels; }
    void abandonPairing() override { ++abandons; }
    void changedNow() { emit changed(); }
};

// A login item whose switch succeeds at once: setEnabled moves the state directly, nothing is ever
// in progress and there is no message. Sections built on it leave the desktop's autostart folder
// alone.
class ScriptedLogin final : public LinkLoginItem
{
public:
    State now = State::off;
    State state() const override { return now; }
    bool working() const override { return false; }
    std::optional<QString> message() const override { return std::nullopt; }
    void refreshState() override {}
    void setEnabled(bool on) override { now = on ? State::on : State::off; }
};

// Both times are seconds on the same scale as the fixed clock in section(). A grant without
// revokedAt is listed as linked, one with it as removed.
OruLinkPeerGrant phone(const QString &id, const QString &name, double pairedAt, std::optional<double> revokedAt = {})
{
    OruLinkPeerGrant grant;
    grant.id = id;
    grant.name = name;
    // Every phone gets the same filler key; the id is what tells the grants apart.
    grant.authenticationPublicKey = QByteArray(32, 'a');
    grant.pairedAt = OruLinkDate::fromSeconds(pairedAt);
    if (revokedAt)
        grant.revokedAt = OruLinkDate::fromSeconds(*revokedAt);
    return grant;
}

class Devices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        // A fatal failure here keeps the test body from running, so no test works with a registry
        // path inside a folder that was never made.
        ASSERT_TRUE(dir.isValid());
        registry = std::make_unique<OruLinkPeerRegistry>(dir.filePath(QStringLiteral("OruLink/peers.json")));
    }
    // Builds a section over the fixture's host, login item, registry and store, and returns it
    // only once its first reload has finished, so rows can be read straight away. The services
    // hold plain pointers into the fixture, so a section must not outlive the test body.
    std::unique_ptr<LinkedDevicesSectionModel> section()
    {
        LinkedDevicesSectionModel::Services s;
        s.host = &host;
        s.login = &login;
        s.registry = registry.get();
        // Records whose keys the section asked to forget, in order, in place of deleting anything.
        s.forgetKeys = [this](const QString &id) { forgotten << id; };
        // The clock stands still, so relative texts such as “16 minutes ago” come out the same on
        // each run.
        s.now = [] { return QDateTime::fromSecsSinceEpoch(1'000'000, Qt::UTC); };
        s.ownerCheckName = [] { return QStringLiteral("your password"); };
        auto made = std::make_unique<LinkedDevicesSectionModel>(container, std::move(s));
        OruTest::run(made->reloadNow());
        return made;
    }
    // Saves a folder whose sharing flag is already set. The name doubles as its bookmark bytes, so
    // folders with different names carry different bytes.
    void shareFolder(const QString &name, bool shared)
    {
        auto record = LinkedConnection::create(name, ConnectionKind::folder, name.toUtf8());
        record->setLinkEnabled(shared);
        container->mainContext().insert(record);
        container->mainContext().save();
    }

    // Members are destroyed in reverse order, so the registry goes before the temporary folder
    // that holds its file.
    std::shared_ptr<ModelContainer> container;
    QTemporaryDir dir;
    std::unique_ptr<OruLinkPeerRegistry> registry;
    ScriptedHost host;
    ScriptedLogin login;
    QStringList forgotten;
};

} // namespace

// Crosses three host states with a shared and an unshared folder. The label shows the missing
// share first and the host's trouble only after that, while hostReason follows the host alone: in
// the last row the label is the hint, yet the reason is still filled in.
TEST_F(Devices, WhyAPairingCannotStartFollowsTheBrainsAndTheHost)
{
    const QString hint = QStringLiteral("To link a phone, first check “Available to linked devices” on a folder above — "
                                        "that choice needs your password.");
    const struct
    {
        LinkDevicesHost::State state;
        bool shared;
        bool pairEnabled;
        QString label;
        QString reason;
    } cases[] = {
        {LinkDevicesHost::State::ready, true, true, {}, {}},
        {LinkDevicesHost::State::ready, false, false, hint, {}},
        {LinkDevicesHost::State::starting, true, false, QStringLiteral("O.ru Link is starting up — a moment…"), {}},
        {LinkDevicesHost::State::starting, false, false, hint, {}},
        {LinkDevicesHost::State::unavailable, true, false,
         QStringLiteral("O.ru Link is unavailable: O.ru Link stopped on this computer."),
         QStringLiteral("O.ru Link stopped on this computer.")},
        {LinkDevicesHost::State::unavailable, false, false, hint, QStringLiteral("O.ru Link stopped on this computer.")},
    };
    for (const auto &c : cases) {
        // Two times the state plus the shared flag gives each row its own number, so a failure
        // shows which row it came from.
        SCOPED_TRACE(int(c.state) * 2 + int(c.shared));
        // Each turn starts from an empty store. If the first row's shared folder stayed, the
        // second row would still find something to pair with and the hint would not appear.
        container->mainContext().rollback();
        for (const auto &r : container->mainContext().fetch(FetchDescriptor<LinkedConnection>()))
            container->mainContext().remove(r);
        container->mainContext().save();
        shareFolder(QStringLiteral("Shared"), c.shared);
        // A folder that is never shared is always present. It shows that having a folder is not
        // enough to pair, and that the key count takes in shared folders only.
        shareFolder(QStringLiteral("Private"), false);
        host.hostState = c.state;
        // Made after the folders and the host state are in place, because the section loads its
        // rows while it is being built.
        auto s = section();
        EXPECT_EQ(s->pairEnabled(), c.pairEnabled);
        EXPECT_EQ(s->statusLabel().value(QStringLiteral("text")).toString(), c.label);
        EXPECT_EQ(s->hostReason(), c.reason);
        EXPECT_EQ(s->sharedBrainKeys().size(), c.shared ? 1 : 0);
    }
    // Pairing hands the host the shared brains, without re-admitting anyone.
    shareFolder(QStringLiteral("Shared too"), true);
    // The last row left two unshared folders behind, so “Shared too” is the only one whose key can
    // be handed over.
    auto s = section();
    // The section was built while the host was still unavailable. The state changes here without a
    // signal, so pair() has to go by the host as it is when called.
    host.hostState = LinkDevicesHost::State::ready;
    s->pair();
    ASSERT_EQ(host.begun.size(), 1);
    EXPECT_EQ(host.begun.first().first, s->sharedBrainKeys());
    EXPECT_FALSE(host.begun.first().second);
}

// The phones go in as b, a, c, so the expected order cannot come from insertion. The removed phone
// was paired first of all, at 5, and still comes last, because linked phones are listed ahead of
// removed ones.
TEST_F(Devices, PhonesAreListedPairedThenRemovedAndRevokingMovesOne)
{
    registry->upsert(phone(QStringLiteral("b"), QStringLiteral("Ben's phone"), 20), true);
    registry->upsert(phone(QStringLiteral("a"), QStringLiteral("Ana's phone"), 10), true);
    // Revoked at 999,000 against a clock at 1,000,000: 1,000 seconds is 16 minutes and 40 seconds,
    // and the line drops the rest to read 16 minutes.
    registry->upsert(phone(QStringLiteral("c"), QStringLiteral("Old phone"), 5, 999'000.0), true);
    auto s = section();
    QStringList rows;
    for (const QVariant &p : s->phones())
        rows << p.toMap().value(QStringLiteral("name")).toString() + QStringLiteral(": ")
                    + p.toMap().value(QStringLiteral("line")).toString();
    EXPECT_EQ(rows, (QStringList{"Ana's phone: Linked, not used yet", "Ben's phone: Linked, not used yet",
                                 "Old phone: Removed 16 minutes ago"}));
    EXPECT_FALSE(s->noPhones());

    // Asking only picks the phone and fills the title; nothing is revoked until confirmRevoke.
    s->askRevoke(QStringLiteral("a"));
    EXPECT_EQ(s->revokeTitle(), QStringLiteral("Revoke Ana's phone?"));
    s->confirmRevoke();
    // The revoke is still under way when confirmRevoke returns, so its results can be read only
    // after the event loop has run and working() is false again.
    EXPECT_TRUE(s->working());
    ASSERT_TRUE(OruTest::spinUntil([&] { return !s->working(); }));
    EXPECT_EQ(forgotten, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(registry->peers().value(QStringLiteral("a")).revokedAt.has_value());
    EXPECT_TRUE(s->modelMessage().isEmpty());
    // A revoked phone keeps its row, so the count stays at three.
    EXPECT_EQ(s->phones().size(), 3);
    // With Ana's phone revoked, Ben's is the only linked one and takes row 0, so the removed
    // phones begin at row 1.
    EXPECT_TRUE(s->phones().at(1).toMap().value(QStringLiteral("removed")).toBool());

    // A revoke whose grant cannot be saved leaves the phone where it was and says so.
    QFile::remove(registry->path());
    // A folder in the place of the registry's file makes the next save fail. The file has to go
    // first, since a folder cannot be made where a file stands.
    ASSERT_TRUE(QDir().mkpath(registry->path()));
    s->askRevoke(QStringLiteral("b"));
    s->confirmRevoke();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !s->working(); }));
    EXPECT_EQ(s->modelMessage(), LinkedDevicesSectionModel::revokeFailedText());
    // Its keys are gone, so it is no longer listed as paired.
    EXPECT_EQ(forgotten, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    for (const QVariant &p : s->phones()) {
        // Looked up by id, because the row's position depends on how the removed phones are
        // sorted.
        if (p.toMap().value(QStringLiteral("id")).toString() == QStringLiteral("b")) {
            EXPECT_TRUE(p.toMap().value(QStringLiteral("removed")).toBool());
        }
    }
}

// The sheet works out its phase on each call from the host's fields and the clock, so no signal is
// needed between the steps. The steps show which fact wins: a completed pairing over expiry,
// expiry over a code to compare, and that over plain waiting.
TEST(PairingSheet, ThePhaseAndTheExpiryLineFollowTheHostAndTheClock)
{
    ScriptedHost host;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'000, Qt::UTC);
    // The clock reads the local variable by reference, so assigning to now moves the sheet's time.
    PairingSheetModel sheet(&host, [&] { return now; });
    EXPECT_EQ(sheet.phase(), QStringLiteral("none"));

    host.url = QStringLiteral("oru://link/v2#abc");
    EXPECT_EQ(sheet.phase(), QStringLiteral("waiting"));
    EXPECT_EQ(sheet.expiryLine(), QStringLiteral("No IP address, port, or O.ru server is involved."));
    // 299 seconds are 4 × 60 + 59, shown as 4:59. Without an expiry date the line keeps only its
    // fixed sentence.
    host.expires = now.addSecs(299);
    EXPECT_EQ(sheet.expiryLine(),
              QStringLiteral("This invitation expires in 4:59. No IP address, port, or O.ru server is involved."));
    // The invitation's address is still set; the preview alone moves the sheet from waiting to
    // comparing.
    host.preview = LinkPairingPreview{QStringLiteral("p"), QStringLiteral("Ana's phone"), QStringLiteral("123456")};
    EXPECT_EQ(sheet.phase(), QStringLiteral("comparing"));
    EXPECT_EQ(sheet.verificationCode(), QStringLiteral("123 456"));
    EXPECT_EQ(sheet.confirmLine(), QStringLiteral("Confirm the same code appears on Ana's phone"));
    now = now.addSecs(299); // exactly at the expiry
    // The expiry moment itself already counts as expired, even though a preview is still there to
    // compare.
    EXPECT_EQ(sheet.phase(), QStringLiteral("expired"));
    host.completed = QStringLiteral("Ana's phone");
    // The clock still stands at the expiry, but a pairing that went through is reported as linked
    // and not as expired.
    EXPECT_EQ(sheet.phase(), QStringLiteral("linked"));
    // An empty address meant “none” at the start; once a completed name is there it no longer
    // matters.
    host.url.clear();
    EXPECT_EQ(sheet.phase(), QStringLiteral("linked"));
    EXPECT_EQ(sheet.linkedTitle(), QStringLiteral("Ana's phone is linked"));

    sheet.done();
    sheet.cancel();
    sheet.codesMatch();
    sheet.showNewCode();
    // The counters are summed, so this checks that the four actions reach the host four times in
    // total.
    EXPECT_EQ(host.cancels + host.abandons + host.confirms + host.renewals, 4);
    // Six digits were split into two groups of three above; a code of five is returned as it came.
    EXPECT_EQ(PairingSheetModel::splitCode(QStringLiteral("12345")), QStringLiteral("12345"));
    // 61 seconds are one minute and one second, and the seconds are padded to two digits.
    EXPECT_EQ(PairingSheetModel::minutesSeconds(61), QStringLiteral("1:01"));
}

TEST(PairingCode, EachInvitationIsEncodedOnceAndDrawnSharp)
{
    const QString url = QStringLiteral("oru://link/v2#") + QStringLiteral("A").repeated(200);
    // The counter is shared by the whole process and other tests may have moved it, so only the
    // difference from here is compared.
    const int before = PairingCodeImage::encodings();
    const QImage first = PairingCodeImage::modules(url);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.width(), first.height());
    // The smallest QR symbol, version 1, has 17 + 4 × 1 = 21 modules a side. The image holds one
    // pixel per module with no margin, which is why its width can be checked against the symbol's
    // size.
    EXPECT_GE(first.width(), 21);
    EXPECT_EQ((first.width() - 17) % 4, 0); // a QR symbol's side is 17 + 4 × version
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(PairingCodeImage::modules(url), first);
    // Six requests for the same address moved the counter by one, so the five repeats were
    // answered without encoding again.
    EXPECT_EQ(PairingCodeImage::encodings(), before + 1);
    // One more character makes it a different invitation, which has to be encoded anew and brings
    // the counter to two.
    EXPECT_NE(PairingCodeImage::modules(url + QStringLiteral("B")), first);
    EXPECT_EQ(PairingCodeImage::encodings(), before + 2);
    EXPECT_TRUE(PairingCodeImage::modules(QString()).isNull());
    // The finder pattern's corner is dark.
    EXPECT_EQ(first.pixelIndex(0, 0), 1);
}

TEST(LoginItem, TheAutostartEntryIsWrittenQuotedAndRemoved)
{
    QTemporaryDir folder;
    // The running test program serves as the program to start, because it is certain to exist and
    // to be executable.
    const QString program = QCoreApplication::applicationFilePath();
    // The autostart folder does not exist yet, so switching on has to create it before it can
    // write the entry.
    AutostartLoginItem item(folder.filePath(QStringLiteral("autostart")), program);
    EXPECT_EQ(item.state(), LinkLoginItem::State::off);
    item.setEnabled(true);
    EXPECT_EQ(item.state(), LinkLoginItem::State::on);
    QFile entry(item.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains("Exec=\"" + program.toUtf8() + "\" --oru-link-background\n"));
    item.setEnabled(false);
    EXPECT_EQ(item.state(), LinkLoginItem::State::off);
    // Switching off deletes the file; no disabled entry is left behind.
    EXPECT_FALSE(QFileInfo::exists(item.entryPath()));

    // With no program at that path the item is unavailable from the start, and switching it on
    // must not write an entry that starts nothing.
    AutostartLoginItem missing(folder.path(), folder.filePath(QStringLiteral("no-such-program")));
    EXPECT_EQ(missing.state(), LinkLoginItem::State::unavailable);
    missing.setEnabled(true);
    EXPECT_FALSE(QFileInfo::exists(missing.entryPath()));
}

// Switching reads the program as it stands at that moment: one that appeared
// since the section looked is registered, one that went away gets no entry
// and the helper-missing text.
TEST(LoginItem, SwitchingOnLooksAtTheProgramAsItIsNow)
{
    const QString missingText =
        QStringLiteral("The O.ru login helper is unavailable. Reinstall or update O.ru and try again.");
    // True means the program appears between building the item and switching it on; false means it
    // disappears in that time.
    for (const bool presentAtSwitch : {true, false}) {
        SCOPED_TRACE(presentAtSwitch);
        QTemporaryDir folder;
        const QString program = folder.filePath(QStringLiteral("oru"));
        // Puts a small script with the owner's execute permission at the program's path. Nothing
        // in this test runs it.
        const auto place = [&] {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        };
        if (!presentAtSwitch)
            place();
        AutostartLoginItem item(folder.filePath(QStringLiteral("autostart")), program);
        // Read before the program is placed or removed, so an item that kept this first answer
        // would fail the checks after the switch.
        EXPECT_EQ(item.state(), presentAtSwitch ? LinkLoginItem::State::unavailable : LinkLoginItem::State::off);
        if (presentAtSwitch)
            place();
        else
            ASSERT_TRUE(QFile::remove(program));
        item.setEnabled(true);
        // There is no event loop wait here: the switch has to be finished when setEnabled returns.
        EXPECT_FALSE(item.working());
        EXPECT_EQ(QFileInfo::exists(item.entryPath()), presentAtSwitch);
        EXPECT_EQ(item.state(), presentAtSwitch ? LinkLoginItem::State::on : LinkLoginItem::State::unavailable);
        EXPECT_EQ(item.message(), presentAtSwitch ? std::nullopt : std::optional<QString>(missingText));
    }
}

// The Exec line read back the way the desktop reads it: the string value's
// escapes first, then the command line's quoting. Empty when either layer
// holds something the desktop refuses.
QStringList execArguments(const QByteArray &entry)
{
    QString value;
    for (const QString &line : QString::fromUtf8(entry).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec=")))
            value = line.mid(5);
    }
    // First layer. A backslash in the path is doubled once for the quoting and once more for the
    // string value, so a\\\\b in the file becomes a\\b here and a\b in the second pass.
    QString line;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('\\')) {
            line.append(value.at(i));
            continue;
        }
        // A backslash at the very end has nothing to escape, so the value is refused.
        if (++i == value.size())
            return {};
        switch (value.at(i).unicode()) {
        case 's': line.append(QLatin1Char(' ')); break;
        case 'n': line.append(QLatin1Char('\n')); break;
        case 't': line.append(QLatin1Char('\t')); break;
        case 'r': line.append(QLatin1Char('\r')); break;
        case '\\': line.append(QLatin1Char('\\')); break;
        // An escape outside the five above is refused instead of being passed through.
        default: return {};
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    // Set once an argument has begun even if it has no characters yet, so a pair of quotes with
    // nothing inside still counts as an argument while a run of spaces adds none.
    bool any = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // The desktop replaces codes such as %f with its own values, so only a doubled percent
        // sign may stand for a plain one. The rule holds inside and outside quotes.
        if (c == QLatin1Char('%')) {
            if (++i == line.size() || line.at(i) != QLatin1Char('%'))
                return {};
            current.append(c);
            any = true;
        } else if (quoted && c == QLatin1Char('\\')) {
            // Inside quotes a backslash may stand only before a double quote, a backquote, a
            // dollar sign or another backslash.
            if (++i == line.size() || !QStringLiteral("\"`$\\").contains(line.at(i)))
                return {};
            current.append(line.at(i));
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            // Only a space outside quotes ends an argument, which keeps a path such as /opt/my
            // oru/oru in one piece.
            if (any || !current.isEmpty())
                arguments.append(current);
            current.clear();
            any = false;
        } else {
            current.append(c);
        }
    }
    // A quote that is never closed makes the whole line invalid.
    if (quoted)
        return {};
    // No space follows the last argument, so it is added here.
    if (any || !current.isEmpty())
        arguments.append(current);
    return arguments;
}

// Whatever characters the program's path holds, the desktop starts exactly
// that program with the background argument.
TEST(LoginItem, TheAutostartEntryStartsThisProgramWhateverItsPath)
{
    // A double quote in the path takes one backslash for the quoting, which the string value then
    // doubles, so the file holds two backslashes before it. The literals below double each of
    // these again for C++.
    const struct
    {
        QString program;
        QByteArray execLine; // empty: only the reading back is checked
    } rows[] = {
        {QStringLiteral("/usr/bin/oru"), "Exec=\"/usr/bin/oru\" --oru-link-background\n"},
        {QStringLiteral("/opt/my oru/oru"), "Exec=\"/opt/my oru/oru\" --oru-link-background\n"},
        {QStringLiteral("/opt/my \"o$ru\"/oru"), "Exec=\"/opt/my \\\\\"o\\\\$ru\\\\\"/oru\" --oru-link-background\n"},
        {QStringLiteral("/opt/a\\b/oru"), "Exec=\"/opt/a\\\\\\\\b/oru\" --oru-link-background\n"},
        {QStringLiteral("/opt/100%/oru"), "Exec=\"/opt/100%%/oru\" --oru-link-background\n"},
        {QStringLiteral("/opt/`id`/oru"), {}},
        {QStringLiteral("/opt/%f %u/oru"), {}},
        {QStringLiteral("/opt/tab\there/line\nbreak/oru"), {}},
        {QStringLiteral("/opt/\u00f8ru/\\\\s/oru"), {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.program.toStdString());
        const QByteArray entry = AutostartLoginItem::entryText(row.program);
        if (!row.execLine.isEmpty()) {
            EXPECT_TRUE(entry.contains(row.execLine)) << entry.toStdString();
        }
        // The path has to come back as one argument, unchanged, with the flag as the second and
        // nothing after it.
        EXPECT_EQ(execArguments(entry), (QStringList{row.program, QStringLiteral("--oru-link-background")}))
            << entry.toStdString();
        // One line per key: nothing in the path starts a line of its own.
        EXPECT_EQ(entry.count('\n'), 7);
    }
}

} // namespace LinkedDevicesTests
