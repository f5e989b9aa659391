// Paired phones, the audit log and the key stores.
#include "LinkTestSupport.h"

#include "oru/Link/LinkFiles.h"
#include "oru/Platform/UserDefaults.h"
#include "support/FileModes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <QDateTime>

namespace LinkStoresTests {

using namespace LinkTestSupport;

// A file that cannot be opened reads as empty, so an expectation of empty content does not prove
// that the file exists.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile does not create folders, so the parent has to be made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on without
    // the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Lists what was moved aside from the given file. The result holds bare file names, so callers
// join them to the folder again before reading.
QStringList asideFiles(const QString &path)
{
    const QFileInfo info(path);
    return QDir(info.path()).entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files);
}

// Fills the names a damaged file would be moved aside to during the next
// minute, so moving it fails (for the superuser too) while this lives.
class AsideNamesTaken
{
public:
    explicit AsideNamesTaken(const QString &path)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Names end in the time in whole seconds. Starting one second back and stopping before now
        // + 60 takes 61 names, enough for a test that finishes within the minute.
        for (qint64 s = now - 1; s < now + 60; ++s) {
            const QString name = path + QStringLiteral(".corrupt-") + QString::number(s);
            QFile file(name);
            if (file.open(QIODevice::WriteOnly))
                m_names.append(name);
        }
    }
    ~AsideNamesTaken()
    {
        // as_const keeps the loop from detaching the shared list.
        for (const QString &name : std::as_const(m_names))
            QFile::remove(name);
    }

private:
    QStringList m_names;
};

// Makes every save into the link's folder fail: a file stands where the
// folder should be.
void blockFolder(const QString &filePath)
{
    // This deletes the folder with everything in it, including a file saved earlier, so whatever
    // is read after unblocking was written later.
    const QString folder = QFileInfo(filePath).path();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
}

void unblockFolder(const QString &filePath)
{
    // Only the blocking file goes; the folder is not put back, and the next save has to create it.
    QFile::remove(QFileInfo(filePath).path());
}

// Paths for one test inside a temporary folder that is removed with this object. The OruLink
// subfolder does not exist at first, so the first save or writeFile has to make it.
struct Files
{
    QTemporaryDir dir;
    QString peers() const { return dir.filePath(QStringLiteral("OruLink/peers.json")); }
    QString audit() const { return dir.filePath(QStringLiteral("OruLink/audit.json")); }
};

// ---------------------------------------------------------------- registry

TEST(LinkPeerRegistry, NoFileGivesAnEmptyRegistryWhoseFirstSaveMakesPrivateFolders)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    EXPECT_TRUE(registry.peers().isEmpty());
    registry.upsert(grantFor(QStringLiteral("b")), false);
    // Owner-only access for both the file and its folder, checked after a save that had to create
    // them.
    EXPECT_EQ(OruTest::modeOf(files.peers()), mode_t(0600));
    EXPECT_EQ(OruTest::modeOf(QFileInfo(files.peers()).path()), mode_t(0700));
    // A second registry reads the same path, so this compares what reached the disk and not the
    // first registry's memory.
    OruLinkPeerRegistry again(files.peers());
    EXPECT_EQ(again.peers().value(QStringLiteral("b")), grantFor(QStringLiteral("b")));
}

TEST(LinkPeerRegistry, FileFormatIsSortedPrettyWholeSecondsAndLeavesAbsentFieldsOut)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    OruLinkPeerGrant late = grantFor(QStringLiteral("late"));
    // The .75 must vanish on saving: 1700000100 is 22:15:00, the time expected in the file below.
    late.pairedAt = OruLinkDate::fromSeconds(1700000100.75);
    late.transportPublicKey.reset();
    OruLinkPeerGrant early = grantFor(QStringLiteral("early"));
    early.pairedAt = OruLinkDate::fromSeconds(1600000000);
    early.allowedBrainKeys = {QStringLiteral("a/b")};
    // The later phone is saved first, so the order in the file cannot simply be the order of
    // insertion.
    registry.upsert(late, false);
    registry.upsert(early, false);
    const QByteArray text = readAll(files.peers());
    const Json::Value json = Json::parse(text);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["id"], "early");
    EXPECT_EQ(json[1]["pairedAt"], "2023-11-14T22:15:00Z");
    // Optional fields without a value are left out altogether, not written as null.
    EXPECT_FALSE(json[1].contains("transportPublicKey"));
    EXPECT_FALSE(json[1].contains("lastAccessAt"));
    EXPECT_FALSE(json[1].contains("revokedAt"));
    EXPECT_TRUE(text.contains("\n")) << "pretty-printed";
    EXPECT_TRUE(text.contains("\"a/b\"")) << "slashes unescaped";
    // The two names differ at their second letter, l before u, so their positions show
    // alphabetical order.
    EXPECT_LT(text.indexOf("\"allowedBrainKeys\""), text.indexOf("\"authenticationPublicKey\"")) << "keys sorted";
    // Fractions of a second are dropped.
    OruLinkPeerRegistry reloaded(files.peers());
    EXPECT_EQ(reloaded.peers().value(QStringLiteral("late")).pairedAt, OruLinkDate::fromSeconds(1700000100));
}

TEST(LinkPeerRegistry, ZeroByteFileIsEmptyAndSavable)
{
    Files files;
    writeFile(files.peers(), {});
    OruLinkPeerRegistry registry(files.peers());
    // An empty file counts as no phones here and is not moved aside, whereas the audit store
    // treats an empty file as damaged.
    EXPECT_FALSE(registry.loadFailed());
    EXPECT_NO_THROW(registry.save());
    EXPECT_EQ(Json::parse(readAll(files.peers())), Json::Value::array());
}

TEST(LinkPeerRegistry, LaterDuplicateIdWins)
{
    Files files;
    // The registry holds one grant per id and could not write a duplicate itself, so the file is
    // put together by hand.
    Json::Value array = Json::Value::array();
    OruLinkPeerGrant first = grantFor(QStringLiteral("same"));
    OruLinkPeerGrant second = first;
    second.name = QStringLiteral("Second");
    array.push_back(first.toJson());
    array.push_back(second.toJson());
    writeFile(files.peers(), Json::write(array));
    OruLinkPeerRegistry registry(files.peers());
    EXPECT_EQ(registry.peers().value(QStringLiteral("same")).name, QStringLiteral("Second"));
}

TEST(LinkPeerRegistry, DamagedFileIsMovedAsideAndPairingGoesOn)
{
    // Three kinds of damage: JSON of the wrong shape, an array whose entry does not read as a
    // grant, and text that is no JSON at all.
    const QByteArray damaged[] = {
        R"({"id":"not an array"})",
        R"([{"id":"x","name":"n","authenticationPublicKey":"","allowedBrainKeys":[],"remoteEnabled":true,"pairedAt":"2024-01-01T00:00:00.500Z"}])",
        "not json",
    };
    for (const QByteArray &content : damaged) {
        SCOPED_TRACE(content.constData());
        Files files;
        writeFile(files.peers(), content);
        OruLinkPeerRegistry registry(files.peers());
        EXPECT_TRUE(registry.peers().isEmpty());
        EXPECT_FALSE(registry.loadFailed());
        ASSERT_TRUE(registry.damagedFileMovedTo());
        EXPECT_EQ(readAll(*registry.damagedFileMovedTo()), content) << "the damaged file is kept aside";
        EXPECT_TRUE(QFileInfo(*registry.damagedFileMovedTo()).fileName().startsWith(QStringLiteral("peers.json.corrupt-")));
        // Once the damaged file is out of the way the path is free, so saving works at once and
        // the new file holds just the new grant.
        EXPECT_NO_THROW(registry.upsert(grantFor(QStringLiteral("new")), false));
        EXPECT_EQ(OruLinkPeerRegistry(files.peers()).peers().size(), 1);
    }
}

TEST(LinkPeerRegistry, ADamagedFileThatCannotMoveBlocksSavesOnlyWhileItStays)
{
    Files files;
    writeFile(files.peers(), "{}");
    // Optional, so that the registry can be built while the names are taken and still be used
    // after they are released.
    std::optional<OruLinkPeerRegistry> registry;
    {
        AsideNamesTaken taken(files.peers());
        registry.emplace(files.peers());
        EXPECT_TRUE(registry->loadFailed());
        // Saving now would overwrite the only copy of the damaged file, so the save is refused
        // with a storage error.
        EXPECT_EQ(linkCaseOf([&] { registry->upsert(grantFor(QStringLiteral("p")), false); }), OruLinkError::storage);
        EXPECT_TRUE(registry->peers().isEmpty()) << "a failed upsert is taken back";
        EXPECT_EQ(linkCaseOf([&] { registry->activeGrant(QStringLiteral("p")); }), OruLinkError::unauthorizedBrain);
        // Revoking an unknown id changes nothing and therefore does not try to save, which is why
        // it passes while saving is blocked. Wiping does have to write, and fails.
        EXPECT_NO_THROW(registry->revoke(QStringLiteral("p"), OruLinkDate::fromSeconds(1)));
        EXPECT_EQ(linkCaseOf([&] { registry->wipe(); }), OruLinkError::storage);
        EXPECT_EQ(readAll(files.peers()), QByteArray("{}"));
    }
    // Once it can be moved, the next save moves it aside.
    EXPECT_NO_THROW(registry->upsert(grantFor(QStringLiteral("p")), false));
    // The successful save clears the failed state. The registry retries the move by itself, so it
    // need not be built again.
    EXPECT_FALSE(registry->loadFailed());
    ASSERT_EQ(asideFiles(files.peers()).size(), 1);
    EXPECT_EQ(readAll(QFileInfo(files.peers()).dir().filePath(asideFiles(files.peers()).first())), QByteArray("{}"));
}

TEST(LinkPeerRegistry, ActiveAndRevokedLookups)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    registry.upsert(grantFor(QStringLiteral("on")), false);
    // This grant has a transport key of its own, so the lookups below can find it either by id or
    // by key.
    OruLinkPeerGrant off = grantFor(QStringLiteral("off"), 0x12, 0x34);
    off.revokedAt = OruLinkDate::fromSeconds(1700000500);
    off.remoteEnabled = false;
    registry.upsert(off, false);
    OruLinkPeerGrant keyless = grantFor(QStringLiteral("keyless"), 0x13);
    keyless.transportPublicKey.reset();
    keyless.revokedAt = OruLinkDate::fromSeconds(1700000600);
    registry.upsert(keyless, false);

    EXPECT_EQ(registry.activeGrant(QStringLiteral("on")).id, QStringLiteral("on"));
    EXPECT_EQ(linkCaseOf([&] { registry.activeGrant(QStringLiteral("off")); }), OruLinkError::revoked);
    // An id never paired is told apart from a revoked one, which gets its own error on the line
    // before.
    EXPECT_EQ(linkCaseOf([&] { registry.activeGrant(QStringLiteral("nobody")); }), OruLinkError::unauthorizedBrain);

    // The id alone is enough: the key given belongs to no grant here. The next line does the
    // reverse, with an empty id and the right key.
    EXPECT_EQ(registry.revokedGrant(QStringLiteral("off"), transportKey(0x77))->id, QStringLiteral("off"));
    EXPECT_EQ(registry.revokedGrant(QString(), transportKey(0x34))->id, QStringLiteral("off"));
    EXPECT_FALSE(registry.revokedGrant(QStringLiteral("on"), transportKey(0x33))) << "active grants never match";
    // With no id and no key, the match is the revoked grant stored without a transport key, since
    // absent equals absent.
    EXPECT_EQ(registry.revokedGrant(QString(), std::nullopt)->id, QStringLiteral("keyless"));
    EXPECT_FALSE(registry.revokedGrant(QString(), transportKey(0x78)));
}

TEST(LinkPeerRegistry, UpsertGuardsRevokedAndActiveGrants)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    OruLinkPeerGrant stored = grantFor(QStringLiteral("p"));
    registry.upsert(stored, false);

    // The same phone pairing again replaces its grant.
    OruLinkPeerGrant samePhone = stored;
    samePhone.name = QStringLiteral("Renamed");
    EXPECT_NO_THROW(registry.upsert(samePhone, false));
    // Another phone reusing the id needs the person's confirmation.
    const OruLinkPeerGrant impostor = grantFor(QStringLiteral("p"), 0x19, 0x39);
    EXPECT_EQ(linkCaseOf([&] { registry.upsert(impostor, false); }), OruLinkError::invalidPairingOffer);
    // The refusal leaves the stored grant as it was, with the earlier rename still in place.
    EXPECT_EQ(registry.peers().value(QStringLiteral("p")), samePhone);
    EXPECT_NO_THROW(registry.upsert(impostor, true));
    EXPECT_EQ(registry.peers().value(QStringLiteral("p")), impostor);

    registry.revoke(QStringLiteral("p"), OruLinkDate::fromSeconds(1700001000));
    const OruLinkPeerGrant revoked = registry.peers().value(QStringLiteral("p"));
    // The keys are those of the stored grant, yet without confirmation it is refused: a revoked
    // phone cannot come back just by pairing again.
    EXPECT_EQ(linkCaseOf([&] { registry.upsert(impostor, false); }), OruLinkError::revoked);
    EXPECT_EQ(registry.peers().value(QStringLiteral("p")), revoked);
    EXPECT_NO_THROW(registry.upsert(impostor, true));
    // The confirmed grant replaces the whole entry, and because it carries no revocation time the
    // phone is active again.
    EXPECT_TRUE(registry.peers().value(QStringLiteral("p")).isActive());
}

TEST(LinkPeerRegistry, FailedSaveDuringUpsertRestoresTheMap)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    registry.upsert(grantFor(QStringLiteral("p")), false);
    // A copy of the whole map, to compare with after the failed saves.
    const auto before = registry.peers();
    blockFolder(files.peers());
    OruLinkPeerGrant changed = grantFor(QStringLiteral("p"));
    changed.name = QStringLiteral("changed");
    EXPECT_EQ(linkCaseOf([&] { registry.upsert(changed, false); }), OruLinkError::storage);
    // The first failure would have replaced an entry and this one would have added one; both must
    // be undone.
    EXPECT_EQ(linkCaseOf([&] { registry.upsert(grantFor(QStringLiteral("q"), 0x14), false); }), OruLinkError::storage);
    EXPECT_EQ(registry.peers(), before);
    // Revoke keeps its change in memory when the save fails.
    EXPECT_EQ(linkCaseOf([&] { registry.revoke(QStringLiteral("p"), OruLinkDate::fromSeconds(5)); }), OruLinkError::storage);
    // A failed revoke is deliberately not undone as a failed upsert is: the phone stays shut out
    // in this process even though the file could not be updated.
    EXPECT_FALSE(registry.peers().value(QStringLiteral("p")).isActive());
    unblockFolder(files.peers());
    EXPECT_NO_THROW(registry.save());
    // The earlier file was deleted with its folder, so this revocation can only come from the save
    // just made.
    EXPECT_FALSE(OruLinkPeerRegistry(files.peers()).peers().value(QStringLiteral("p")).isActive());
}

TEST(LinkPeerRegistry, BrainSharing)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    OruLinkPeerGrant full = grantFor(QStringLiteral("full"));
    full.allowedBrainKeys.clear();
    // Eight brains fill a grant: sharing another one below leaves this list at eight instead of
    // growing it or dropping an entry.
    for (int i = 0; i < 8; ++i)
        full.allowedBrainKeys.append(QStringLiteral("k%1").arg(i));
    OruLinkPeerGrant some = grantFor(QStringLiteral("some"), 0x15);
    // Given out of order on purpose; after c is added the list comes back sorted as c, m, z.
    some.allowedBrainKeys = {QStringLiteral("z"), QStringLiteral("m")};
    OruLinkPeerGrant revoked = grantFor(QStringLiteral("revoked"), 0x16);
    revoked.allowedBrainKeys = {QStringLiteral("m")};
    revoked.revokedAt = OruLinkDate::fromSeconds(1);
    for (const auto &g : {full, some, revoked})
        registry.upsert(g, false);

    registry.updateBrainSharing(QStringLiteral("c"), true);
    EXPECT_EQ(registry.peers().value(QStringLiteral("full")).allowedBrainKeys.size(), 8);
    EXPECT_EQ(registry.peers().value(QStringLiteral("some")).allowedBrainKeys, (QStringList{"c", "m", "z"}));
    // Revoked grants are passed over when sharing is turned on and when it is turned off, so they
    // keep the list they had.
    EXPECT_EQ(registry.peers().value(QStringLiteral("revoked")).allowedBrainKeys, QStringList{"m"});
    registry.updateBrainSharing(QStringLiteral("m"), false);
    EXPECT_EQ(registry.peers().value(QStringLiteral("some")).allowedBrainKeys, (QStringList{"c", "z"}));
    EXPECT_EQ(registry.peers().value(QStringLiteral("revoked")).allowedBrainKeys, QStringList{"m"});

    // No change, no write: the file keeps its time and content.
    const QByteArray before = readAll(files.peers());
    // With the file gone, a write by one of the calls below would show up as a new file.
    QFile::remove(files.peers());
    // Nothing changes for each grant: one is full, one already has c, and one is revoked.
    registry.updateBrainSharing(QStringLiteral("c"), true);
    registry.updateBrainSharing(QStringLiteral("absent"), false);
    // An empty key and one of 129 characters are ignored without an error, unlike bad ids
    // elsewhere, which throw.
    registry.updateBrainSharing(QString(), true);
    registry.updateBrainSharing(QString(129, QLatin1Char('k')), true);
    registry.revoke(QStringLiteral("nobody"), OruLinkDate::fromSeconds(2));
    EXPECT_FALSE(QFileInfo::exists(files.peers()));
    registry.save();
    // Saving again gives the same bytes, so the output depends only on the grants.
    EXPECT_EQ(readAll(files.peers()), before);
}

TEST(LinkPeerRegistry, MarkAccessedRevokeAndWipe)
{
    Files files;
    OruLinkPeerRegistry registry(files.peers());
    registry.upsert(grantFor(QStringLiteral("p")), false);
    registry.markAccessed(QStringLiteral("p"), OruLinkDate::fromSeconds(1700000999));
    // Marking needs a grant to mark, so an unknown id throws, whereas revoking an unknown id does
    // nothing.
    EXPECT_EQ(linkCaseOf([&] { registry.markAccessed(QStringLiteral("x"), OruLinkDate::fromSeconds(1)); }), OruLinkError::unauthorizedBrain);
    registry.revoke(QStringLiteral("p"), OruLinkDate::fromSeconds(1700001000));
    // A second revoke moves the time forward: 1700002000 is kept, not the 1700001000 of the first.
    registry.revoke(QStringLiteral("p"), OruLinkDate::fromSeconds(1700002000));
    // A revoked grant can still be stamped as accessed, and this does not make it active again.
    registry.markAccessed(QStringLiteral("p"), OruLinkDate::fromSeconds(1700003000));
    const OruLinkPeerGrant grant = OruLinkPeerRegistry(files.peers()).peers().value(QStringLiteral("p"));
    EXPECT_FALSE(grant.remoteEnabled);
    EXPECT_EQ(grant.revokedAt, OruLinkDate::fromSeconds(1700002000));
    EXPECT_EQ(grant.lastAccessAt, OruLinkDate::fromSeconds(1700003000));
    registry.wipe();
    // Wiping leaves a file holding an empty list instead of deleting it.
    EXPECT_EQ(Json::parse(readAll(files.peers())), Json::Value::array());
}

// ---------------------------------------------------------------- audit

OruLinkAuditEvent eventNumber(int n)
{
    // Each number gives its own second, so events can be told apart by date. The source count
    // cycles from 0 to 6, and the slash in the key serves the check that slashes are not escaped.
    return {OruLinkDate::fromSeconds(1700000000 + n), QStringLiteral("p"), QStringLiteral("s"), {QStringLiteral("k/1")}, n % 7,
            OruLinkAuditEvent::Outcome::allowed};
}

TEST(LinkAuditStore, FileFormat)
{
    Files files;
    OruLinkAuditStore audit(files.audit());
    audit.append(eventNumber(1));
    // This event is earlier than the one before it, yet it is expected second in the file: the log
    // keeps the order of appending and does not sort by date. The .9 is dropped, which leaves
    // 22:13:20.
    audit.append({OruLinkDate::fromSeconds(1700000000.9), QStringLiteral("p"), QStringLiteral("s"), {}, 0,
                  OruLinkAuditEvent::Outcome::revoked});
    const QByteArray text = readAll(files.audit());
    const Json::Value json = Json::parse(text);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["date"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(json[1]["outcome"], "revoked");
    // An empty list is written out as an empty array here, while the session receipt leaves its
    // empty brain list out.
    EXPECT_EQ(json[1]["brainKeys"], Json::Value::array());
    EXPECT_EQ(json[0]["sourceCount"], 1);
    EXPECT_TRUE(text.contains("\"k/1\""));
    EXPECT_EQ(OruTest::modeOf(files.audit()), mode_t(0600));
    // Equality after reloading holds because event 1 falls on a whole second; the other event
    // would have lost its fraction.
    EXPECT_EQ(OruLinkAuditStore(files.audit()).events().first(), eventNumber(1));
}

TEST(LinkAuditStore, KeepsTheNewestThousand)
{
    Files files;
    Json::Value array = Json::Value::array();
    // The file is written by hand because a store would never save more than 1000 events.
    for (int i = 0; i < 1200; ++i)
        array.push_back(eventNumber(i).toJson());
    writeFile(files.audit(), Json::write(array));
    OruLinkAuditStore audit(files.audit());
    ASSERT_EQ(audit.events().size(), 1000);
    // Of events 0 to 1199 the last 1000 are kept, so the first left is 1200 - 1000 = 200. Trimming
    // already happens on loading.
    EXPECT_EQ(audit.events().first(), eventNumber(200));
    audit.append(eventNumber(5000));
    const Json::Value saved = Json::parse(readAll(files.audit()));
    ASSERT_EQ(saved.size(), 1000u);
    // Appending one more pushes out event 200, so the saved list runs from 201 to 1199 and ends
    // with 5000.
    EXPECT_EQ(OruLinkAuditEvent::fromJson(saved[0]), eventNumber(201));
    EXPECT_EQ(OruLinkAuditEvent::fromJson(saved[999]), eventNumber(5000));
}

TEST(LinkAuditStore, DamagedFileIsMovedAside)
{
    // An empty file, an entry that does not read as an event, and broken JSON are all damage here.
    for (const QByteArray &content : {QByteArray(), QByteArray("[{\"date\":1}]"), QByteArray("{")}) {
        Files files;
        writeFile(files.audit(), content);
        OruLinkAuditStore audit(files.audit());
        EXPECT_TRUE(audit.events().isEmpty());
        EXPECT_FALSE(audit.loadFailed());
        ASSERT_EQ(asideFiles(files.audit()).size(), 1);
        EXPECT_EQ(readAll(QFileInfo(files.audit()).dir().filePath(asideFiles(files.audit()).first())), content);
        // The move has freed the path, so logging carries on in a new file.
        EXPECT_NO_THROW(audit.append(eventNumber(1)));
    }
}

TEST(LinkAuditStore, DamagedFileThatCannotMoveRefusesSaves)
{
    Files files;
    writeFile(files.audit(), "{");
    // Lives until the end of the test, so the damaged file can be moved neither on loading nor on
    // the later append.
    AsideNamesTaken taken(files.audit());
    OruLinkAuditStore audit(files.audit());
    EXPECT_TRUE(audit.loadFailed());
    EXPECT_EQ(linkCaseOf([&] { audit.append(eventNumber(1)); }), OruLinkError::storage);
    // This differs from the peer registry, which takes a failed upsert back.
    EXPECT_EQ(audit.events().size(), 1) << "the event stays in memory";
    EXPECT_EQ(readAll(files.audit()), QByteArray("{"));
}

TEST(LinkAuditStore, InMemoryStoreNeverWritesAndWipeEmptiesTheFile)
{
    // Without a path there is nothing to save to, so appending cannot fail for storage reasons.
    // The limit holds all the same: after 1001 events, number 0 is gone.
    OruLinkAuditStore memory(std::nullopt);
    for (int i = 0; i < 1001; ++i)
        memory.append(eventNumber(i));
    EXPECT_EQ(memory.events().size(), 1000);
    EXPECT_EQ(memory.events().first(), eventNumber(1));
    Files files;
    OruLinkAuditStore audit(files.audit());
    audit.append(eventNumber(1));
    // As with the registry, wiping writes an empty list and keeps the file.
    audit.wipe();
    EXPECT_EQ(Json::parse(readAll(files.audit())), Json::Value::array());
}

TEST(LinkFiles, BothFilesShareOneFolder)
{
    // Only the path texts are compared, so neither file has to exist.
    EXPECT_EQ(QFileInfo(OruLinkFiles::peersFile()).path(), QFileInfo(OruLinkFiles::auditFile()).path());
    EXPECT_EQ(QFileInfo(OruLinkFiles::peersFile()).dir().dirName(), QStringLiteral("OruLink"));
}

// ---------------------------------------------------------------- keys

TEST(LinkKeyStores, SigningKeyIsMadeOnceAndReused)
{
    MemoryKeychain keychain;
    const auto first = loadOrCreateHostSigningKey(keychain);
    EXPECT_TRUE(OruLinkKeys::hasCompactRepresentation(first.publicKey()));
    // Equal raw bytes show that the second call loaded the stored key and did not make another.
    EXPECT_EQ(loadOrCreateHostSigningKey(keychain).rawRepresentation(), first.rawRepresentation());
    // The service and account names are spelled out because they are part of the stored data: if
    // they changed, an existing key would no longer be found.
    EXPECT_EQ(keychain.read(QStringLiteral("ai.quoril.oru.link.host-auth-v1"), QStringLiteral("p256-signing-key")).value,
              first.rawRepresentation());
}

TEST(LinkKeyStores, SigningKeyFromTheOlderKeyringIsCopiedForward)
{
    MemoryKeychain keychain;
    MemoryKeychain legacy;
    const QByteArray raw = phoneSigningKey(0x42).rawRepresentation();
    legacy.write(QStringLiteral("ai.quoril.oru.link.host-auth-v1"), QStringLiteral("p256-signing-key"), raw);
    // The newer keychain is empty, so the older one is asked and its key is returned as it is.
    EXPECT_EQ(loadOrCreateHostSigningKey(keychain, &legacy).rawRepresentation(), raw);
    EXPECT_EQ(keychain.read(QStringLiteral("ai.quoril.oru.link.host-auth-v1"), QStringLiteral("p256-signing-key")).value, raw);
    // The key is copied and not moved, so the older keyring keeps its entry.
    EXPECT_TRUE(legacy.read(QStringLiteral("ai.quoril.oru.link.host-auth-v1"), QStringLiteral("p256-signing-key")).found());
}

TEST(LinkKeyStores, DamagedOrUnreachableSigningKeyIsStorage)
{
    MemoryKeychain keychain;
    keychain.write(QStringLiteral("ai.quoril.oru.link.host-auth-v1"), QStringLiteral("p256-signing-key"), QByteArray(32, '\0'));
    // An entry that exists but cannot be used is an error, not a reason to make a new key over it.
    EXPECT_EQ(linkCaseOf([&] { loadOrCreateHostSigningKey(keychain); }), OruLinkError::storage);
    EXPECT_EQ(keychain.read(QStringLiteral("ai.quoril.oru.link.host-auth-v1"), QStringLiteral("p256-signing-key")).value,
              QByteArray(32, '\0')) << "left untouched";
    MemoryKeychain failing;
    // A keychain that cannot be read must not look like one without a key, or a new key would take
    // the place of the real one.
    failing.setFailing(true);
    EXPECT_EQ(linkCaseOf([&] { loadOrCreateHostSigningKey(failing); }), OruLinkError::storage);
}

TEST(LinkKeyStores, DeviceID)
{
    MemoryUserDefaults defaults;
    // A blank stored id counts as none, so a new one is made and saved over it.
    defaults.set(QStringLiteral("oru-link-host-device-id-v1"), QString());
    const QString made = loadOrCreateHostDeviceID(defaults);
    EXPECT_EQ(made.size(), 36);
    EXPECT_EQ(made, made.toLower());
    EXPECT_FALSE(QUuid::fromString(made).isNull());
    // From now on the id must stay the same, since grants and challenges refer to this computer by
    // it.
    EXPECT_EQ(loadOrCreateHostDeviceID(defaults), made);
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-link-host-device-id-v1")), made);
}

TEST(LinkKeyStores, RootKeys)
{
    MemoryKeychain keychain;
    MemoryKeychain legacy;
    OruLinkKeychainRootKeyVault vault(&keychain, &legacy);
    EXPECT_EQ(vault.service(), QStringLiteral("ai.quoril.oru.link.host-roots-v1"));
    vault.store(rootKey(), QStringLiteral("p"));
    EXPECT_EQ(vault.load(QStringLiteral("p")), rootKey());
    EXPECT_EQ(linkCaseOf([&] { vault.load(QStringLiteral("q")); }), OruLinkError::missingPairingKey);
    // Bad ids fail in three ways: loading reports no key, storing reports a storage error, and
    // deleting does nothing, as there can be nothing to delete.
    for (const QString &bad : {QString(), QString(129, QLatin1Char('p'))}) {
        EXPECT_EQ(linkCaseOf([&] { vault.load(bad); }), OruLinkError::missingPairingKey);
        EXPECT_EQ(linkCaseOf([&] { vault.store(rootKey(), bad); }), OruLinkError::storage);
        EXPECT_NO_THROW(vault.deleteKey(bad));
    }
    // A root key of 31 bytes in the main keychain is damage and gives storage, so it is not
    // mistaken for a phone without a key.
    keychain.write(vault.service(), QStringLiteral("short"), QByteArray(31, 'k'));
    EXPECT_EQ(linkCaseOf([&] { vault.load(QStringLiteral("short")); }), OruLinkError::storage);

    // Found only in the older keyring, this key is returned and also copied into the main one.
    legacy.write(vault.service(), QStringLiteral("old"), rootKey(0x29));
    EXPECT_EQ(vault.load(QStringLiteral("old")), rootKey(0x29));
    EXPECT_EQ(keychain.read(vault.service(), QStringLiteral("old")).value, rootKey(0x29));
    // A key of the wrong length in the older keyring is treated as absent, unlike the same damage
    // in the main keychain.
    legacy.write(vault.service(), QStringLiteral("old-short"), QByteArray(5, 'k'));
    EXPECT_EQ(linkCaseOf([&] { vault.load(QStringLiteral("old-short")); }), OruLinkError::missingPairingKey);

    // Both keychains must be cleared: a copy left in the older one would be brought back by the
    // next load.
    vault.deleteKey(QStringLiteral("old"));
    EXPECT_FALSE(keychain.read(vault.service(), QStringLiteral("old")).found());
    EXPECT_FALSE(legacy.read(vault.service(), QStringLiteral("old")).found());
    vault.deleteAll();
    EXPECT_EQ(keychain.accounts(vault.service()), QStringList());
    EXPECT_NO_THROW(vault.deleteAll()) << "an empty service";
    keychain.setFailing(true);
    EXPECT_EQ(linkCaseOf([&] { vault.deleteAll(); }), OruLinkError::storage);
    // An unreachable keychain is reported as storage and not as a key that was never stored.
    EXPECT_EQ(linkCaseOf([&] { vault.load(QStringLiteral("p")); }), OruLinkError::storage);
}

TEST(LinkKeyStores, RootKeyCopyFailureDoesNotChangeTheAnswer)
{
    MemoryKeychain keychain;
    MemoryKeychain legacy;
    // This vault only supplies the service name under which the old key is written; the one being
    // tested is built further down.
    OruLinkKeychainRootKeyVault vault(&keychain, &legacy);
    legacy.write(vault.service(), QStringLiteral("old"), rootKey(0x2a));
    // A keyring that reads but refuses writes: stand in with a failing copy target.
    struct ReadOnlyKeychain : MemoryKeychain
    {
        // Only writing is overridden, so reads still work and find nothing, which sends the vault
        // to the older keyring.
        bool write(const QString &, const QString &, const QByteArray &) override { return false; }
    } readOnly;
    OruLinkKeychainRootKeyVault readOnlyVault(&readOnly, &legacy);
    // Copying forward is a convenience: when it fails, the key that was found is still returned,
    // and the next load can try again.
    EXPECT_EQ(readOnlyVault.load(QStringLiteral("old")), rootKey(0x2a));
}

TEST(LinkKeyStores, DelegatedAccounts)
{
    MemoryKeychain keychain;
    OruLinkHostAccountStore store(&keychain);
    EXPECT_EQ(store.service(), QStringLiteral("ai.quoril.oru.link.host-account-v1"));
    EXPECT_TRUE(store.save({QStringLiteral("key-1"), QStringLiteral("Work")}, QStringLiteral("p")));
    // Saving for the same phone again replaces its record, so one account remains and it holds the
    // second key.
    EXPECT_TRUE(store.save({QStringLiteral("key-2"), QStringLiteral("Home")}, QStringLiteral("p")));
    EXPECT_EQ(keychain.accounts(store.service()), QStringList{"p"});
    // Both sides are parsed, so the order of the fields and the spacing do not matter.
    EXPECT_EQ(Json::parse(keychain.read(store.service(), QStringLiteral("p")).value),
              Json::parse(R"({"apiKey":"key-2","label":"Home"})"));
    // This store reports failure through its return value, where the root key vault throws.
    EXPECT_FALSE(store.save({QStringLiteral("k"), QStringLiteral("l")}, QString()));
    store.deleteRecord(QStringLiteral("p"));
    EXPECT_EQ(keychain.count(), 0);
    // Nothing is stored any more, and deleting nothing still counts as success.
    EXPECT_TRUE(store.deleteAll());
    keychain.setFailing(true);
    EXPECT_FALSE(store.deleteAll());
    EXPECT_FALSE(store.save({QStringLiteral("k"), QStringLiteral("l")}, QStringLiteral("p")));
}

TEST(LinkKeyStores, TransportAddress)
{
    // The extra parentheses are needed because the preprocessor would split the arguments at the
    // comma inside the braces.
    EXPECT_NO_THROW((OruLinkTransportAddress{QStringLiteral("pear-hyperdht-v1"), transportKey()}.validate()));
    // The key must be exactly 32 bytes: one fewer and one more are both refused.
    EXPECT_EQ(linkCaseOf([] { OruLinkTransportAddress{QStringLiteral("pear-hyperdht-v1"), QByteArray(31, 'k')}.validate(); }),
              OruLinkError::transportUnavailable);
    EXPECT_EQ(linkCaseOf([] { OruLinkTransportAddress{QStringLiteral("pear-hyperdht-v1"), QByteArray(33, 'k')}.validate(); }),
              OruLinkError::transportUnavailable);
    // The key is the one accepted above, so only the protocol name can cause the refusal; it has
    // to match exactly.
    EXPECT_EQ(linkCaseOf([] { OruLinkTransportAddress{QStringLiteral("pear-hyperdht-v2"), transportKey()}.validate(); }),
              OruLinkError::transportUnavailable);
}

} // namespace LinkStoresTests
