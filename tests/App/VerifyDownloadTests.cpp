// The Verify Download window's model: the check (rows for every outcome),
// the package digest, the files it takes, its checks on a worker with only
// the newest one shown, the file panel and the reveal action.
#include "oru/App/Verify/VerifyDownloadView.h"

#include "support/EventLoopHelpers.h"
#include "tests/App/VerifyDownloadTestParts.h"

#include <QThreadPool>
#include <gtest/gtest.h>

namespace VerifyDownloadTests {

using namespace VerifyTest;
using namespace VerifyDownloadTexts;

namespace {

// The bytes themselves don't matter: ReleaseFolder::release hashes whatever it is given into the
// manifest. A test that wants a mismatch only has to write something else under the same name.
const QByteArray kPackage = "the released package bytes";

// Turns a char constant into the QString a VerifyRow holds. It reads one byte as one character, so
// a constant with multi-byte UTF-8 in it would not compare equal.
QString text(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// ---------------------------------------------------------------- the check

class VerifyDownloadCheck : public ::testing::Test
{
protected:
    // Runs the check on the calling thread and returns its outcome directly. That works only
    // because the fixture's steps are not gated: a held signature test would block here with no
    // one left to release it. The fixed locale keeps the date in the signer row independent of the
    // machine.
    VerifyDownloadOutcome run(const ReleaseFolder::Release &r, std::optional<QUrl> package)
    {
        return runVerifyDownloadCheck(r.manifest, r.signature, package, steps, QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Builds the expected signer row with the same signingTimeText the rows are compared against,
    // so these tests pin how name and time are joined. The format of the time is pinned in
    // VerifyDownloadTime.
    QString signerOn(quint32 created)
    {
        return kSigner + QStringLiteral(" on ")
            + signingTimeText(QDateTime::fromSecsSinceEpoch(created, Qt::UTC), QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Each release writes its manifest and signature under the same two file names, so a second
    // release in one folder overwrites those of the first. Tests that need two at once use another
    // ReleaseFolder.
    ReleaseFolder folder;
    // Not gated. Its call and hash counters run through the whole test, so a test that compares
    // them counts every earlier run too.
    KeySteps steps;
};

// Manifest and signature stay good and only the package varies, so the signer row must be the same
// in each case while the hash row and the verdict follow the package.
TEST_F(VerifyDownloadCheck, EachOutcomeGivesItsRows)
{
    const auto good = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    const QString signer = signerOn(PgpTest::SignatureOptions{}.created);
    // The digest of these bytes is in the manifest, but under another name. The case fails with
    // "no entry", which shows that the line is looked up by file name and not by digest.
    const QUrl otherName = folder.write(QStringLiteral("x-O.ru-3.0.dmg"), kPackage);
    // A package of the manifest's name but other bytes, in its own folder.
    ReleaseFolder tamperedFolder;
    const QUrl tampered = tamperedFolder.write(QStringLiteral("O.ru-3.0.dmg"), "tampered bytes");
    // The folder "gone" is never created, so the file cannot be opened even though its name
    // matches the manifest's line.
    const QUrl unreadable = QUrl::fromLocalFile(folder.path(QStringLiteral("gone/O.ru-3.0.dmg")));
    ReleaseFolder dirFolder;
    // An empty name makes path() return the temporary folder itself. The directory made below it
    // carries the package's name, so the name is found in the manifest and only the reading can
    // fail.
    const QUrl directory = QUrl::fromLocalFile(dirFolder.path(QString()) + QStringLiteral("/O.ru-3.0.dmg"));
    QDir().mkpath(directory.toLocalFile());

    const struct
    {
        const char *what;
        std::optional<QUrl> package;
        // Empty when the check had no package to hash, which differs from a row that says the hash
        // failed.
        std::optional<VerifyRow> hashRow;
        VerifyRow verdict;
    } cases[] = {
        {"no package", std::nullopt, std::nullopt, {false, text(kDropDmg)}},
        {"matching package", good.package, VerifyRow{true, text(kMatched)}, {true, readyToInstall(QStringLiteral("O.ru-3.0.dmg"))}},
        {"other bytes", tampered, VerifyRow{false, text(kMismatch)}, {false, text(kDoNotInstall)}},
        {"released bytes under another name", otherName, VerifyRow{false, noEntry(QStringLiteral("x-O.ru-3.0.dmg"))},
         {false, text(kDoNotInstall)}},
        {"unreadable package", unreadable, VerifyRow{false, text(kUnreadableDmg)}, {false, text(kDoNotInstall)}},
        {"a folder for a package", directory, VerifyRow{false, text(kUnreadableDmg)}, {false, text(kDoNotInstall)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = run(good, c.package);
        EXPECT_FALSE(outcome.filesUnreadable);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(outcome.signedBy, (VerifyRow{true, signer}));
        EXPECT_EQ(outcome.hashRow, c.hashRow);
        EXPECT_EQ(outcome.verdict, c.verdict);
    }
}

// With a signature that doesn't match, the package must not even be hashed; the steps' hash
// counter proves it.
TEST_F(VerifyDownloadCheck, ABadSignatureNeverReadsThePackage)
{
    const auto good = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    ReleaseFolder other;
    // The manifest changed after signing.
    auto changed = other.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    // Rewrites the manifest at the path changed.manifest already points to. The signature beside
    // it still covers the old text, so the pair no longer fits.
    other.write(QStringLiteral("O.ru-3.0-manifest.txt"), "0000  O.ru-3.0.dmg\n");
    // Runs without and with a package: a failed signature gives "do not install" in both, and
    // never asks for the missing package.
    for (const std::optional<QUrl> &package : {std::optional<QUrl>(), std::optional<QUrl>(changed.package)}) {
        const auto outcome = run(changed, package);
        EXPECT_EQ(outcome.signedBy, (VerifyRow{false, text(OruVerify::kNoMatch)}));
        EXPECT_EQ(outcome.hashRow, std::nullopt);
        EXPECT_EQ(outcome.verdict, (VerifyRow{false, text(kDoNotInstall)}));
    }
    // Has to come before the run below, which hashes the good package and raises the counter. That
    // last run shows the same steps do accept an untouched release.
    EXPECT_EQ(steps.hashes(), 0);
    EXPECT_TRUE(run(good, good.package).verdict.ok);
}

// Every case has one file of the pair that can't be used, along with a good package. The check has
// to stop at reading, before any signature test.
TEST_F(VerifyDownloadCheck, UnreadableManifestOrSignatureOnlySetsTheVerdict)
{
    const auto good = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    const QUrl missing = QUrl::fromLocalFile(folder.path(QStringLiteral("missing-manifest.txt")));
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this file can be read but not
    // decoded as text.
    const QUrl notUtf8 = folder.write(QStringLiteral("bad.asc"), "\xff\xfe\xfd");
    const QUrl notLocal(QStringLiteral("https://example.org/O.ru-3.0-manifest.txt"));
    // One byte over the limit, in a file that is otherwise readable plain text, so only the size
    // can be the reason for refusing it.
    const QUrl huge = folder.write(QStringLiteral("huge-manifest.txt"), QByteArray(kMaxSmallFileBytes + 1, 'a'));
    const struct
    {
        const char *what;
        QUrl manifest;
        QUrl signature;
    } cases[] = {
        {"missing manifest", missing, good.signature},
        {"signature not UTF-8", good.manifest, notUtf8},
        {"manifest not a local file", notLocal, good.signature},
        {"manifest too large to be one", huge, good.signature},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto outcome = runVerifyDownloadCheck(c.manifest, c.signature, good.package, steps);
        EXPECT_TRUE(outcome.filesUnreadable);
        EXPECT_EQ(outcome.verdict, (VerifyRow{false, text(kUnreadableFiles)}));
    }
    // Counted over all cases: none of them reached verifySignature.
    EXPECT_EQ(steps.calls(), 0);
}

// Covers the four pairings of a known or unknown signer name with a signature that does or doesn't
// carry its time.
TEST_F(VerifyDownloadCheck, TheSignerRowNamesTheKeyAndTheTimeWhenThereIsOne)
{
    PgpTest::SignatureOptions noTime;
    noTime.time = PgpTest::SignatureOptions::TimeAt::none;
    // A folder of its own, so that the timed release made further down doesn't overwrite this
    // manifest and signature while they are still in use.
    ReleaseFolder untimedFolder;
    const auto untimed = untimedFolder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage, noTime);
    EXPECT_EQ(run(untimed, std::nullopt).signedBy, (VerifyRow{true, kSigner}));

    // The steps no longer supply a name for the key, so the row falls back to kFallbackSigner; the
    // signature itself still passes.
    steps.setSignerName(std::nullopt);
    EXPECT_EQ(run(untimed, std::nullopt).signedBy, (VerifyRow{true, text(kFallbackSigner)}));
    const auto timed = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    EXPECT_EQ(run(timed, std::nullopt).signedBy->text,
              text(kFallbackSigner) + QStringLiteral(" on ")
                  + signingTimeText(QDateTime::fromSecsSinceEpoch(PgpTest::SignatureOptions{}.created, Qt::UTC),
                                    QLocale(QLocale::English, QLocale::UnitedStates)));
}

TEST_F(VerifyDownloadCheck, AFailureWithoutMessageReadsAsAFailedCheck)
{
    class Refusing : public KeySteps
    {
    public:
        // Returns a value-initialised result without looking at the files. The good release
        // therefore plays no part, and the row's text has to come from the check itself.
        OruVerify::Result verifySignature(const QByteArray &, const QString &) override { return {}; }
    } refusing;
    const auto good = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    const auto outcome = runVerifyDownloadCheck(good.manifest, good.signature, good.package, refusing);
    EXPECT_EQ(outcome.signedBy, (VerifyRow{false, text(kSignatureFailed)}));
}

// Each manifest is properly signed, so only finding the package's line decides. Unicode form and
// the case of the hash are ignored; the case of the name is not.
TEST_F(VerifyDownloadCheck, ThePackageNameMatchesItsManifestLineExactlyUpToUnicodeForm)
{
    // The same visible name in two encodings: here é is the single code point U+00E9, below it is
    // e followed by the combining accent U+0301. Compared as plain strings the two are unequal.
    const QString composed = QStringLiteral("O.ru-caf\u00e9.dmg");
    const QString decomposed = QStringLiteral("O.ru-cafe\u0301.dmg");
    const QByteArray hash = QCryptographicHash::hash(kPackage, QCryptographicHash::Sha256).toHex();
    // In the "first line" case the second line holds 64 times f, so a check that took the last
    // line would report a mismatch. In the last case hash and name are both present, yet a single
    // stray byte 0xFF after them makes the manifest yield no entry.
    const struct
    {
        const char *what;
        QString packageName;
        QByteArray manifest;
        bool matched;
    } cases[] = {
        {"composed file, decomposed line", composed, hash + "  " + decomposed.toUtf8() + "\n", true},
        {"decomposed file, composed line", decomposed, hash + "  " + composed.toUtf8() + "\n", true},
        {"other case", QStringLiteral("o.ru-3.0.dmg"), hash + "  O.ru-3.0.dmg\n", false},
        {"upper-case hash", QStringLiteral("O.ru-3.0.dmg"), hash.toUpper() + " *O.ru-3.0.dmg\n", true},
        {"first line of the name wins", QStringLiteral("O.ru-3.0.dmg"),
         hash + "  O.ru-3.0.dmg\n" + QByteArray(64, 'f') + "  O.ru-3.0.dmg\n", true},
        {"manifest not UTF-8", QStringLiteral("O.ru-3.0.dmg"), hash + "  O.ru-3.0.dmg\n\xff\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseFolder own;
        const auto r = own.releaseWithManifest(c.packageName, kPackage, c.manifest);
        const auto outcome = run(r, r.package);
        EXPECT_EQ(outcome.verdict.ok, c.matched);
        // An unmatched name must read as "no entry", not as a wrong hash, and the row names the
        // package as its file is called, not as the manifest spells it.
        if (!c.matched) {
            EXPECT_EQ(outcome.hashRow, (VerifyRow{false, noEntry(c.packageName)}));
        }
    }
}

// Both ways of reading are compared with a digest taken from memory, not merely with each other,
// so a mistake common to both would show.
TEST(VerifyDownloadHash, MappedAndChunkedReadsGiveTheSameDigest)
{
    ReleaseFolder folder;
    // 3 MiB and 17 bytes, 3145745 in all, so reading in power-of-two chunks of up to 1 MiB ends
    // with a partial one.
    QByteArray large(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 131) & 0xFF);
    // The empty file is the edge case for mapping, since POSIX refuses a mapping of length zero;
    // the result must still be the digest of no bytes and not a failure.
    for (const QByteArray &bytes : {QByteArray(), QByteArray("x"), large}) {
        SCOPED_TRACE(bytes.size());
        const QUrl url = folder.write(QStringLiteral("p%1.dmg").arg(bytes.size()), bytes);
        const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(sha256OfFile(url.toLocalFile(), HashRead::mapped), expected);
        EXPECT_EQ(sha256OfFile(url.toLocalFile(), HashRead::chunked), expected);
    }
    // A missing file and a folder (the empty name gives the temporary folder itself) return no
    // digest, whichever way they are read.
    for (const HashRead read : {HashRead::mapped, HashRead::chunked}) {
        EXPECT_EQ(sha256OfFile(folder.path(QStringLiteral("missing.dmg")), read), std::nullopt);
        EXPECT_EQ(sha256OfFile(folder.path(QString()), read), std::nullopt);
    }
}

TEST(VerifyDownloadTime, TheSigningTimeIsAnAbbreviatedDateAndAShortTime)
{
    // Starts from local time and hands over UTC, so the expected 14:05 holds in any time zone. On
    // a machine one hour ahead of UTC the function is given 13:05 and has to convert it back.
    const QDateTime local(QDate(2026, 12, 14), QTime(14, 5), Qt::LocalTime);
    const QDateTime utc = local.toUTC();
    const struct
    {
        QLocale locale;
        QString expected;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Dec 14, 2026, 2:05 PM")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("14. Dez. 2026, 14:05")},
        {QLocale::c(), QStringLiteral("14 Dec 2026, 14:05")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(signingTimeText(utc, c.locale), c.expected);
    }
}

// ------------------------------------------------------------------ the view

class VerifyDownloadViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VerifyDownloadSteps::install(steps);
        VerifyDownloadDesktop::install(desktop);
    }
    void TearDown() override
    {
        steps->releaseAll();
        settle();
        VerifyDownloadSteps::install(nullptr);
        VerifyDownloadDesktop::install(nullptr);
    }
    // Every started check has ended and its result was delivered.
    static void settle()
    {
        // An idle pool only means the workers are done; their results may still be queued for this
        // thread, so the events are drained afterwards and not before.
        OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; });
        OruTest::drainEvents();
    }
    // Can be called straight after accept(), because the view already reports working() when
    // accept() returns with a complete pair. Otherwise this would succeed before the check had
    // begun.
    static bool finished(VerifyDownloadView &view)
    {
        return OruTest::spinUntil([&] { return !view.working(); });
    }
    // The rows stand in a fixed order: 0 is the signature, 1 the package hash, 2 the verdict.
    static QString rowText(const VerifyDownloadView &view, int index)
    {
        return view.rows().at(index).toMap().value(QStringLiteral("text")).toString();
    }

    // A test that replaces the steps must assign this member as well as install the new object,
    // since TearDown releases the held calls through it.
    std::shared_ptr<KeySteps> steps = std::make_shared<KeySteps>();
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    ReleaseFolder folder;
};

// Endings match in any letter case. A name ending in .txt.asc is the signature although it
// contains the manifest's name, a bare manifest.txt is not taken, and diskImage covers the Linux
// packages too.
TEST_F(VerifyDownloadViewTest, FilesAreSortedByTheirNames)
{
    const struct
    {
        const char *name;
        std::optional<VerifyDownloadView::FileKind> kind;
    } cases[] = {
        {"O.ru-3.0-manifest.txt", VerifyDownloadView::FileKind::manifest},
        {"O.RU-3.0-MANIFEST.TXT", VerifyDownloadView::FileKind::manifest},
        {"O.ru-3.0-manifest.txt.asc", VerifyDownloadView::FileKind::signature},
        {"sig.ASC", VerifyDownloadView::FileKind::signature},
        {"O.ru-3.0.dmg", VerifyDownloadView::FileKind::diskImage},
        {"O.ru-3.0.DMG", VerifyDownloadView::FileKind::diskImage},
        {"oru_3.0_amd64.deb", VerifyDownloadView::FileKind::diskImage},
        {"O.ru-3.0-x86_64.AppImage", VerifyDownloadView::FileKind::diskImage},
        {"manifest.txt", std::nullopt},
        {"O.ru-3.0.dmg.zip", std::nullopt},
        {"notes.txt", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VerifyDownloadView::kindOf(QString::fromLatin1(c.name)), c.kind) << c.name;
}

TEST_F(VerifyDownloadViewTest, APackageAloneWaitsForTheOtherFilesAndStartsNoCheck)
{
    VerifyDownloadView view;
    EXPECT_EQ(view.statusLine(), QStringLiteral("Drop files here — still needed: manifest, signature (.asc), package"));
    EXPECT_FALSE(view.resultsShown());
    const QUrl first = folder.write(QStringLiteral("a.dmg"), "a");
    const QUrl second = folder.write(QStringLiteral("b.dmg"), "b");
    // One drop with four files: two packages, a remote manifest and a file of no known kind. Only
    // the second package may leave a trace.
    view.accept({first, QUrl(QStringLiteral("https://example.org/O.ru-manifest.txt")), second,
                 folder.write(QStringLiteral("notes.txt"), "n")});
    EXPECT_EQ(view.dmgURL(), second); // the later one of one drop
    EXPECT_TRUE(view.manifestURL().isEmpty()); // only local files count
    EXPECT_EQ(view.missingList(), QStringLiteral("manifest, signature (.asc)"));
    EXPECT_EQ(view.statusLine(), QStringLiteral("Drop files here — still needed: manifest, signature (.asc)"));
    EXPECT_FALSE(view.working());
    // Gives a check started by mistake the time to reach the steps; without it the count below
    // could be zero merely because the worker had not got there yet.
    settle();
    EXPECT_EQ(steps->calls(), 0);
    EXPECT_FALSE(view.resultsShown());
    const QVariantMap waiting = view.rows().at(0).toMap();
    EXPECT_EQ(waiting.value(QStringLiteral("set")).toBool(), false);
    EXPECT_EQ(waiting.value(QStringLiteral("symbol")).toString(), QStringLiteral("circle.dotted"));
    EXPECT_EQ(waiting.value(QStringLiteral("text")).toString(), QStringLiteral("Waiting for files…"));
}

// Manifest and signature are enough to start a check. The package dropped later joins the two
// files the view has kept, and the whole check runs anew.
TEST_F(VerifyDownloadViewTest, TheSignatureIsCheckedFirstAndThePackageWhenItArrives)
{
    const auto r = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    VerifyDownloadView view;
    view.accept({r.manifest, r.signature});
    EXPECT_TRUE(view.working());
    ASSERT_TRUE(finished(view));
    EXPECT_EQ(view.missingList(), QStringLiteral("package"));
    ASSERT_TRUE(view.signedBy().has_value());
    EXPECT_TRUE(view.signedBy()->ok);
    EXPECT_EQ(view.hashRow(), std::nullopt);
    // A missing package is a verdict with ok false, so the third row shows the cross although
    // nothing has failed.
    EXPECT_EQ(view.verdict(), (VerifyRow{false, text(kDropDmg)}));
    EXPECT_EQ(rowText(view, 1), QStringLiteral("Waiting for files…"));
    EXPECT_EQ(view.rows().at(2).toMap().value(QStringLiteral("symbol")).toString(), QStringLiteral("xmark.circle.fill"));
    EXPECT_FALSE(view.revealShown());

    view.accept({r.package});
    ASSERT_TRUE(finished(view));
    EXPECT_EQ(steps->calls(), 2); // the signature is checked again
    EXPECT_EQ(view.statusLine(), QStringLiteral("Files received"));
    EXPECT_EQ(view.hashRow(), (VerifyRow{true, text(kMatched)}));
    EXPECT_EQ(view.verdict(), (VerifyRow{true, readyToInstall(QStringLiteral("O.ru-3.0.dmg"))}));
    EXPECT_EQ(view.rows().at(2).toMap().value(QStringLiteral("symbol")).toString(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(view.revealShown());
    EXPECT_EQ(view.revealTitle(), QStringLiteral("Reveal O.ru-3.0.dmg in File Manager"));
    view.revealDownload();
    EXPECT_EQ(desktop->revealed, QStringList{r.package.toLocalFile()});
    // The flag starts true and is and-ed at each call, so one signature test on the main thread
    // would have turned it false for good. It says something only because two calls were counted
    // above.
    EXPECT_TRUE(steps->offMainThread());
}

TEST_F(VerifyDownloadViewTest, AnUnreadableManifestAfterASuccessKeepsTheRowsAndHidesTheReveal)
{
    const auto r = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    VerifyDownloadView view;
    view.accept({r.package, r.manifest, r.signature});
    ASSERT_TRUE(finished(view));
    ASSERT_TRUE(view.revealShown());
    const auto signedBy = view.signedBy();

    // The file doesn't exist, but its name sorts as a manifest, so it replaces the good one and
    // starts a new check. That check can set only the verdict; the two rows above it stay from the
    // last success.
    view.accept({QUrl::fromLocalFile(folder.path(QStringLiteral("gone-manifest.txt")))});
    ASSERT_TRUE(finished(view));
    EXPECT_EQ(view.signedBy(), signedBy);
    EXPECT_EQ(view.hashRow(), (VerifyRow{true, text(kMatched)}));
    EXPECT_EQ(view.verdict(), (VerifyRow{false, text(kUnreadableFiles)}));
    EXPECT_FALSE(view.revealShown());
    // Hiding the button isn't enough: the action itself must do nothing while the verdict is not a
    // success.
    view.revealDownload();
    EXPECT_TRUE(desktop->revealed.isEmpty());
}

// Holds two checks at once and ends them in either order. checkReturned reports for each whether
// its result was shown, so the test sees the dropped one as well.
TEST_F(VerifyDownloadViewTest, OnlyTheNewestCheckDecidesTheRowsWhicheverEndsLast)
{
    steps = std::make_shared<KeySteps>(true);
    VerifyDownloadSteps::install(steps);
    for (const bool olderEndsFirst : {true, false}) {
        SCOPED_TRACE(olderEndsFirst);
        ReleaseFolder own;
        const auto r = own.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
        VerifyDownloadView view;
        std::vector<bool> returned;
        QObject::connect(&view, &VerifyDownloadView::checkReturned, [&](bool shown) { returned.push_back(shown); });
        // The steps serve both rounds, so their call numbers run on: the first round uses calls 0
        // and 1, the second starts at base 2 and uses 2 and 3.
        const int base = steps->calls();
        // One at a time, so the held calls are numbered in check order.
        view.accept({r.manifest, r.signature}); // older: no package yet
        ASSERT_TRUE(OruTest::spinUntil([&] { return steps->calls() == base + 1; }));
        // The older check is still held in its signature test, so the newer one has to start
        // beside it on another worker thread instead of waiting for it.
        view.accept({r.package}); // newer: the whole release
        ASSERT_TRUE(OruTest::spinUntil([&] { return steps->calls() == base + 2; }));
        EXPECT_TRUE(view.working());

        // Lets one check go, 0 for the older and 1 for the newer, and waits until its result is
        // back. The count is taken before the release so that a quick return isn't missed.
        const auto endCheck = [&](int which) {
            const size_t before = returned.size();
            steps->release(base + which);
            ASSERT_TRUE(OruTest::spinUntil([&] { return returned.size() == before + 1; }));
        };
        if (olderEndsFirst) {
            endCheck(0);
            EXPECT_TRUE(view.working()); // the newer one still runs
            EXPECT_FALSE(view.resultsShown());
            endCheck(1);
        } else {
            endCheck(1);
            EXPECT_FALSE(view.working());
            EXPECT_EQ(view.verdict(), (VerifyRow{true, readyToInstall(QStringLiteral("O.ru-3.0.dmg"))}));
            endCheck(0); // ends last, without a package: must not take over
        }
        EXPECT_FALSE(view.working());
        EXPECT_EQ(view.verdict(), (VerifyRow{true, readyToInstall(QStringLiteral("O.ru-3.0.dmg"))}));
        // The older check's result was the one dropped.
        EXPECT_EQ(returned, (olderEndsFirst ? std::vector<bool>{false, true} : std::vector<bool>{true, false}));
    }
}

TEST_F(VerifyDownloadViewTest, AClosedWindowIgnoresTheResultOfItsRunningCheck)
{
    steps = std::make_shared<KeySteps>(true);
    VerifyDownloadSteps::install(steps);
    const auto r = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    auto view = std::make_unique<VerifyDownloadView>();
    view->accept({r.package, r.manifest, r.signature});
    // Waits until the worker is inside the signature test; destroying the view earlier might not
    // catch a running check.
    ASSERT_TRUE(OruTest::spinUntil([&] { return steps->calls() == 1; }));
    view.reset();
    steps->release(0);
    settle(); // the result comes back to no one (checked by the address sanitizer)
    // The check was not cut short: it went on to hash the package after its view was gone.
    EXPECT_EQ(steps->hashes(), 1);
}

TEST_F(VerifyDownloadViewTest, TheFilePanelFeedsTheViewAndACancelledPanelChangesNothing)
{
    const auto r = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    VerifyDownloadView view;
    view.chooseFiles();
    EXPECT_TRUE(view.pickerShown());
    view.chooseFiles(); // one panel at a time
    EXPECT_EQ(desktop->panels, 1);
    // Takes the callback out before calling it, so answer is empty again and one panel can't be
    // answered twice. No value stands for a cancelled panel, as opposed to a list of files.
    std::exchange(desktop->answer, nullptr)(std::nullopt);
    EXPECT_FALSE(view.pickerShown());
    EXPECT_EQ(view.missingList(), QStringLiteral("manifest, signature (.asc), package"));

    view.chooseFiles();
    EXPECT_EQ(desktop->panels, 2);
    std::exchange(desktop->answer, nullptr)(QList<QUrl>{r.manifest, r.signature, r.package});
    EXPECT_FALSE(view.pickerShown());
    ASSERT_TRUE(finished(view));
    EXPECT_TRUE(view.revealShown());
}

TEST_F(VerifyDownloadViewTest, TheRevealButtonNamesThePackageItsVerdictIsAbout)
{
    steps = std::make_shared<KeySteps>(true);
    VerifyDownloadSteps::install(steps);
    const auto r = folder.release(QStringLiteral("O.ru-3.0.dmg"), kPackage);
    VerifyDownloadView view;
    view.accept({r.package, r.manifest, r.signature});
    // May run before the worker has reached the signature test. The number is remembered, so call
    // 0 then passes without waiting.
    steps->release(0);
    ASSERT_TRUE(finished(view));
    ASSERT_TRUE(view.revealShown());

    // A newer package arrives; until its check ends, the button still speaks
    // of (and shows) the one that passed.
    const QUrl newer = folder.write(QStringLiteral("O.ru-3.1.dmg"), "newer");
    view.accept({newer});
    EXPECT_EQ(view.revealTitle(), QStringLiteral("Reveal O.ru-3.0.dmg in File Manager"));
    view.revealDownload();
    view.revealInFileManager(QUrl(QStringLiteral("https://example.org/O.ru-3.0.dmg"))); // not a local file: ignored
    // One entry for two calls: revealDownload() showed the package that passed, and the remote
    // address added nothing.
    EXPECT_EQ(desktop->revealed, QStringList{r.package.toLocalFile()});
    steps->release(1);
    ASSERT_TRUE(finished(view));
    // The manifest in use is still that of 3.0, which has no line for the newer name, so the new
    // verdict fails and takes the button away.
    EXPECT_EQ(view.hashRow(), (VerifyRow{false, noEntry(QStringLiteral("O.ru-3.1.dmg"))}));
    EXPECT_FALSE(view.revealShown());
}

} // namespace

}  // namespace VerifyDownloadTests
