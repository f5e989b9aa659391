/*
 * Checks how an installation's identity is made, stored, derived and moved to another account,
 * using the keychain, user defaults and fake service that the fixture supplies. The secret lives
 * in the keychain, its verifier goes out in the authorization header, and the anonymous ID derived
 * from it is also kept in the user defaults. Tests place items directly, call OruAccount and read
 * the items back, so both the answer and what is left in storage are checked. A move has a fixed
 * order: stage the new secret, ask the service under the old identity, then commit on success or
 * discard after a refusal.
 */
#include "ClientFixture.h"

#include "oru/Client/OruAccount.h"
#include "oru/Platform/Crypto.h"

#include <QUuid>

#include <thread>
#include <vector>

namespace AccountTests {

using namespace ClientTest;

namespace {

// Already in lower case: 64 hex digits that decode to 32 bytes. Tests make invalid variants from
// it by cutting, adding or changing a character.
const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
// A second valid secret, so that tests can tell a newly staged or installed value from the one
// that was there before.
const QString kOtherSecret = QStringLiteral("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");

// Works the verifier out without OruAccount::verifier, so that the two can be compared.
// QByteArray::fromHex skips characters that are not hex digits, so a malformed argument would give
// a hash of fewer bytes and no error; pass only well-formed secrets.
QString expectedVerifier(const QString &lowerSecret)
{
    return Crypto::sha256Hex(QByteArray::fromHex(lowerSecret.toLatin1()));
}

class AccountTest : public Fixture
{
};

TEST_F(AccountTest, SecretBytesAcceptOnlySixtyFourLowerCaseHexDigits)
{
    struct Case
    {
        QString text;
        bool valid;
    };
    // Each rejected entry breaks one rule: case, a length of 63, a length of 65, a non-hex digit
    // at the right length, emptiness, and a leading space that keeps the length at 64.
    const Case cases[] = {
        {kSecret, true},
        {kSecret.toUpper(), false},           // callers lowercase first
        {kSecret.left(63), false},
        {kSecret + QStringLiteral("0"), false},
        {kSecret.left(63) + QStringLiteral("g"), false},
        {QString(), false},
        {QStringLiteral(" ") + kSecret.left(63), false},
    };
    for (const auto &c : cases) {
        const auto bytes = OruAccount::secretBytes(c.text);
        EXPECT_EQ(bytes.has_value(), c.valid) << c.text.toStdString();
        if (bytes) {
            EXPECT_EQ(bytes->size(), 32);
            // Turning the bytes back into hex shows that they were decoded in order; the size
            // alone would also fit 32 wrong bytes.
            EXPECT_EQ(bytes->toHex(), c.text.toLatin1());
        }
    }
}

TEST_F(AccountTest, VerifierIsSha256OfTheBytesNotOfTheText)
{
    const auto v = OruAccount::verifier(kSecret);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, expectedVerifier(kSecret));
    // Hashing the 64 characters gives a different value of the same length, so a length check
    // alone would not show the mix-up.
    EXPECT_NE(*v, Crypto::sha256Hex(kSecret.toLatin1()));
    EXPECT_EQ(v->size(), 64);
    // Upper case is lowercased before the test.
    EXPECT_EQ(OruAccount::verifier(kSecret.toUpper()), v);
    // Lowercasing does not loosen the length rule: 63 digits still give no verifier.
    EXPECT_FALSE(OruAccount::verifier(kSecret.left(63)));
}

TEST_F(AccountTest, DerivedAnonymousIDHasTheShapeOfAUUID)
{
    // Twenty made secrets instead of one, so that a fault that shows only for some digits has more
    // chances to appear.
    for (int i = 0; i < 20; ++i) {
        const QString secret = OruAccount::makeSecret();
        EXPECT_TRUE(OruAccount::secretBytes(secret)) << "made secrets are 64 lower-case hex digits";
        const auto id = OruAccount::derivedAnonymousID(secret);
        ASSERT_TRUE(id);
        // Stops the test on a wrong length, because the at() calls below need indexes up to 23.
        ASSERT_EQ(id->size(), 36);
        EXPECT_EQ(id->at(8), u'-');
        EXPECT_EQ(id->at(13), u'-');
        EXPECT_EQ(id->at(18), u'-');
        EXPECT_EQ(id->at(23), u'-');
        EXPECT_EQ(*id, id->toLower());
        EXPECT_FALSE(QUuid::fromString(*id).isNull());
        QString digits = *id;
        digits.remove(u'-');
        // The ID is the first 32 of the verifier's 64 digits, with hyphens after digits 8, 12, 16
        // and 20. No UUID version or variant bits are written over the hash, so the digits match
        // exactly.
        EXPECT_EQ(digits, OruAccount::verifier(secret)->left(32));
    }
}

TEST_F(AccountTest, StoredSecretIsReturnedLowercasedAndInvalidOnesAreNothing)
{
    // Stored in upper case on purpose: the read lowercases, so the result equals kSecret although
    // the item's bytes do not.
    putItem("account-secret", kSecret.toUpper().toLatin1());
    EXPECT_EQ(OruAccount::storedAccountSecret(), kSecret);

    // One digit short: the item exists and can be read, but its value does not count as a secret.
    putItem("account-secret", kSecret.left(63).toLatin1());
    EXPECT_FALSE(OruAccount::storedAccountSecret());

    putItem("account-secret", QByteArray("\xff\xfe", 2)); // not UTF-8: a failed read
    // An item that cannot be decoded reports failed and not missing, so that a caller can tell a
    // damaged secret from an absent one.
    EXPECT_EQ(OruAccount::readItem("account-secret").status, OruAccount::ReadResult::Status::failed);
    EXPECT_FALSE(OruAccount::storedAccountSecret());
}

TEST_F(AccountTest, NewInstallationMakesAndStoresASecret)
{
    const QString id = OruAccount::anonymousID();
    const QString stored = item("account-secret");
    ASSERT_TRUE(OruAccount::secretBytes(stored));
    // The returned ID must follow from the secret that was stored; an ID from any other source
    // would change as soon as the secret was read again.
    EXPECT_EQ(id, OruAccount::derivedAnonymousID(stored));
    EXPECT_EQ(defaults.stringValue("oru-account-id-v1"), id);
    // A second computation finds the same secret.
    EXPECT_EQ(OruAccount::anonymousID(), id);
    EXPECT_EQ(item("account-secret"), stored);
}

TEST_F(AccountTest, InvalidStoredSecretIsNeitherUsedNorOverwritten)
{
    // A 63-digit value plays the damaged secret. The ID is then one kept in the user defaults, and
    // the item stays as it is, since writing a new secret over it would lose whatever it held.
    putItem("account-secret", kSecret.left(63).toLatin1());
    const QString id = OruAccount::anonymousID();
    EXPECT_EQ(item("account-secret"), kSecret.left(63));
    EXPECT_EQ(defaults.stringValue("oru-account-id-v1"), id);
    EXPECT_FALSE(QUuid::fromString(id).isNull());
}

TEST_F(AccountTest, OlderAnonIDItemIsUsedWhenItIsAUUID)
{
    const QString older = QStringLiteral("6f1c2e7a-1b2c-4d5e-8f90-0123456789ab");
    // With no account secret present, the older item comes next. Its UUID is returned unchanged
    // and copied to the user defaults.
    putItem("anon-id", older.toLatin1());
    EXPECT_EQ(OruAccount::anonymousID(), older);
    EXPECT_EQ(defaults.stringValue("oru-account-id-v1"), older);
    EXPECT_FALSE(hasItem("account-secret")) << "no secret is made while an older id exists";

    // Now the older item is unusable, so the user defaults decide. They still hold the ID from the
    // first half, hence the explicit set below; its upper-case letters would show up any
    // conversion on the way out.
    putItem("anon-id", "not-a-uuid");
    defaults.set("oru-account-id-v1", QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"));
    EXPECT_EQ(OruAccount::anonymousID(), QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001"))
        << "the user-defaults id, as stored";
}

TEST_F(AccountTest, DefaultsIDIsMadeWhenMissingOrNotAUUID)
{
    defaults.set("oru-account-id-v1", QStringLiteral("garbage"));
    const QString made = OruAccount::defaultsAnonymousID();
    EXPECT_NE(made, QStringLiteral("garbage"));
    EXPECT_EQ(made, made.toLower());
    EXPECT_FALSE(QUuid::fromString(made).isNull());
    // The same ID a second time shows that the made one was stored in place of the garbage.
    EXPECT_EQ(OruAccount::defaultsAnonymousID(), made);

    // An invalid ID is refused by returning the one already in force. A valid one replaces it and
    // is returned itself.
    EXPECT_EQ(OruAccount::rememberAnonymousID(QStringLiteral("nope")), made);
    const QString other = QStringLiteral("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(OruAccount::rememberAnonymousID(other), other);
    EXPECT_EQ(defaults.stringValue("oru-account-id-v1"), other);
}

TEST_F(AccountTest, FailingKeychainNeverMakesANewSecret)
{
    // While the keychain fails, an absent secret cannot be told from an unreadable one, so no
    // secret may be made. The ID comes from the user defaults instead.
    keychain.setFailing(true);
    const QString id = OruAccount::anonymousID();
    keychain.setFailing(false);
    EXPECT_FALSE(hasItem("account-secret"));
    EXPECT_EQ(defaults.stringValue("oru-account-id-v1"), id);

    // A locked keychain over an existing secret: the secret stays as it was.
    putItem("account-secret", kSecret.toLatin1());
    keychain.setFailing(true);
    OruAccount::anonymousID();
    // Staging reports false when the pending secret cannot be stored. What the keychain really
    // holds is checked after it works again.
    EXPECT_FALSE(OruAccount::stagePendingSecret(kOtherSecret));
    keychain.setFailing(false);
    EXPECT_EQ(item("account-secret"), kSecret);
    EXPECT_FALSE(hasItem("pending-account-secret"));
}

TEST_F(AccountTest, CurrentAnonymousIDIsWorkedOutOnceAcrossThreads)
{
    std::vector<QString> seen(8);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes only its own element, so no
    // lock is needed. The index is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = OruAccount::currentAnonymousID(); });
    // Joining orders the threads' writes before the reads below.
    for (auto &t : threads)
        t.join();
    for (const auto &id : seen)
        EXPECT_EQ(id, seen[0]);
    EXPECT_EQ(keychain.count(), 1) << "exactly one secret was made";
}

TEST_F(AccountTest, LegacyKeychainAnswersNothingAndHelpersAddressOnlyOurItems)
{
    EXPECT_FALSE(keychainReadLegacyItem("ai.quoril.oru", "account-secret"));
    EXPECT_EQ(OruAccount::readItem("account-secret").status, OruAccount::ReadResult::Status::missing);

    // The caller's false is replaced with true, while the other key passes through unchanged.
    const QVariantMap query = keychainQueryWithDataProtection({{"service", "x"}, {kKeychainDataProtectionKey, false}});
    EXPECT_EQ(query.value(kKeychainDataProtectionKey), QVariant(true));
    EXPECT_EQ(query.value("service"), QVariant("x"));

    putItem("account-secret", kSecret.toLatin1());
    // The same account name under another service: a delete that matched on the name alone would
    // take this entry too.
    ASSERT_TRUE(keychain.write("other.service", "account-secret", "keep"));
    keychainDeleteItem("account-secret", true); // no synchronizable items exist
    EXPECT_TRUE(hasItem("account-secret"));
    keychainDeleteItem("account-secret", false);
    EXPECT_FALSE(hasItem("account-secret"));
    EXPECT_TRUE(keychain.read("other.service", "account-secret").found());
}

// ---------------------------------------------------------------- account move

TEST_F(AccountTest, StagingRefusesADifferentPendingSecret)
{
    // Refused for its shape. Had it been staged, the next call would fail, because a different
    // secret would already be pending.
    EXPECT_FALSE(OruAccount::stagePendingSecret(QStringLiteral("abc")));
    EXPECT_TRUE(OruAccount::stagePendingSecret(kSecret.toUpper()));
    // Stored in lower case although given in upper case, which is why the lower-case form below
    // counts as the same key.
    EXPECT_EQ(item("pending-account-secret"), kSecret);
    EXPECT_TRUE(OruAccount::stagePendingSecret(kSecret)) << "the same key again is allowed";
    // A pending secret cannot be replaced by another; it has to be committed or discarded first.
    EXPECT_FALSE(OruAccount::stagePendingSecret(kOtherSecret));
    EXPECT_EQ(item("pending-account-secret"), kSecret);
}

TEST_F(AccountTest, CommitNeedsTheSamePendingSecret)
{
    EXPECT_FALSE(OruAccount::commitPendingSecret(kSecret)) << "nothing staged";
    ASSERT_TRUE(OruAccount::stagePendingSecret(kSecret));
    // A mismatch is refused without using up the staged secret, so the right one can still be
    // committed.
    EXPECT_FALSE(OruAccount::commitPendingSecret(kOtherSecret));
    EXPECT_TRUE(hasItem("pending-account-secret"));
}

TEST_F(AccountTest, CommittedMoveInstallsTheSecretAndTheNextRequestCarriesIt)
{
    putItem("account-secret", kOtherSecret.toLatin1());
    // Asked for before the move, so that the ID is already worked out and the later check shows
    // that a commit replaces it.
    const QString oldID = OruAccount::currentAnonymousID();
    EXPECT_EQ(oldID, OruAccount::derivedAnonymousID(kOtherSecret));

    ASSERT_TRUE(OruAccount::stagePendingSecret(kSecret));
    // The service step is made with the old identity.
    EXPECT_EQ(OruAPI::request("/v1/account/adopt", "POST").header("authorization"),
              "OruKey " + expectedVerifier(kOtherSecret).toLatin1());
    ASSERT_TRUE(OruAccount::commitPendingSecret(kSecret));

    EXPECT_FALSE(hasItem("pending-account-secret"));
    EXPECT_EQ(item("account-secret"), kSecret);
    // After a commit the keychain item, the current ID and the user defaults must all agree on the
    // new secret.
    EXPECT_EQ(OruAccount::currentAnonymousID(), OruAccount::derivedAnonymousID(kSecret));
    EXPECT_EQ(defaults.stringValue("oru-account-id-v1"), OruAccount::derivedAnonymousID(kSecret));
    EXPECT_EQ(OruAPI::request("/v1/me", "GET").header("authorization"),
              "OruKey " + expectedVerifier(kSecret).toLatin1());
}

TEST_F(AccountTest, FailedInstallLeavesTheMoveStaged)
{
    ASSERT_TRUE(OruAccount::stagePendingSecret(kSecret));
    keychain.setFailing(true);
    // When the install fails, the pending item still holds the new secret, so the commit can be
    // tried again.
    EXPECT_FALSE(OruAccount::commitPendingSecret(kSecret));
    keychain.setFailing(false);
    EXPECT_EQ(item("pending-account-secret"), kSecret);
    EXPECT_FALSE(hasItem("account-secret"));
}

TEST_F(AccountTest, RollBackOnlyWhenTheServiceRefusedBeforeAnythingMoved)
{
    using OruAPI::APIError;
    struct Case
    {
        // An exception_ptr lets one table hold errors of unrelated types: APIError, UrlError and
        // Json::TypeError.
        std::exception_ptr error;
        bool rollBack;
    };
    // Only clear refusals roll back. After a 500, a status of 0, a timeout or an unreadable reply
    // the move may have taken place, and discarding the pending secret could lose the account.
    // Note that http(429) rolls back while tooManyRequests, a kind of its own, does not.
    const Case cases[] = {
        {std::make_exception_ptr(APIError::accountBusy()), true},
        {std::make_exception_ptr(APIError::http(400)), true},
        {std::make_exception_ptr(APIError::http(401)), true},
        {std::make_exception_ptr(APIError::http(429)), true},
        {std::make_exception_ptr(APIError::http(500)), false},
        {std::make_exception_ptr(APIError::http(0)), false},
        {std::make_exception_ptr(APIError::tooManyRequests()), false},
        {std::make_exception_ptr(UrlError(UrlError::Code::timedOut)), false},
        {std::make_exception_ptr(Json::TypeError("queriesUsed", "missing")), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OruAccount::shouldRollBackAfter(c.error), c.rollBack);

    ASSERT_TRUE(OruAccount::stagePendingSecret(kSecret));
    OruAccount::discardPendingSecret();
    EXPECT_FALSE(hasItem("pending-account-secret"));
    EXPECT_TRUE(OruAccount::stagePendingSecret(kOtherSecret)) << "after a roll back another key can be staged";
}

TEST_F(AccountTest, AccountMoveAgainstTheServiceStagesCommitsAndRollsBack)
{
    putItem("account-secret", kOtherSecret.toLatin1());
    // The replies are used in turn: 409 for the first attempt, 200 for the second.
    fake.on("POST", "/v1/account/adopt",
            QList<FakeService::Reply>{FakeService::Reply::json(409, {{"error", "busy"}}),
                                      FakeService::Reply::json(200, {{"queriesUsed", 3}, {"balanceMicro", 1500000}})});

    // First attempt: busy -> roll back.
    ASSERT_TRUE(OruAccount::stagePendingSecret(kSecret));
    auto refused = failureOf(OruAPI::adoptAccount(*OruAccount::verifier(kSecret)));
    ASSERT_TRUE(as<OruAPI::APIError>(refused));
    EXPECT_EQ(as<OruAPI::APIError>(refused)->kind(), OruAPI::APIError::Kind::accountBusy);
    ASSERT_TRUE(OruAccount::shouldRollBackAfter(refused));
    // Discarding clears the way for the second staging and leaves the installed secret alone.
    OruAccount::discardPendingSecret();
    EXPECT_EQ(item("account-secret"), kOtherSecret);

    // Second attempt: moved -> commit.
    ASSERT_TRUE(OruAccount::stagePendingSecret(kSecret));
    const OruAPI::Usage usage = run(OruAPI::adoptAccount(*OruAccount::verifier(kSecret)));
    EXPECT_EQ(usage.queriesUsed, 3);
    ASSERT_TRUE(OruAccount::commitPendingSecret(kSecret));
    EXPECT_EQ(item("account-secret"), kSecret);

    const auto sent = fake.requests("POST", "/v1/account/adopt");
    ASSERT_EQ(sent.size(), 2);
    // Both attempts are sent under the old secret's verifier. The body names the new account by
    // its verifier alone, so the new secret itself does not go out.
    for (const auto &r : sent) {
        EXPECT_EQ(r.header("authorization"), "OruKey " + expectedVerifier(kOtherSecret).toLatin1());
        EXPECT_EQ(r.json(), nlohmann::json({{"toVerifier", expectedVerifier(kSecret).toStdString()}}));
    }
}

TEST_F(AccountTest, SecretsAndVerifiersNeverReachTheLog)
{
    // Capturing starts before the first secret is made, so that whatever is logged from then on is
    // searched.
    LogCapture log;
    const QString made = OruAccount::makeSecret();
    (void)OruAccount::currentAnonymousID(); // stores a new secret
    const QString stored = item("account-secret");
    ASSERT_TRUE(OruAccount::stagePendingSecret(made));
    // A 500 sends the request down its failure path, where a logged error could carry the
    // verifier.
    fake.on("POST", "/v1/account/adopt", FakeService::Reply::json(500, {{"error", "boom"}}));
    failureOf(OruAPI::adoptAccount(*OruAccount::verifier(made)));
    ASSERT_TRUE(OruAccount::commitPendingSecret(made));
    fake.on("GET", "/v1/me", FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 2}}));
    run(OruAPI::usage());
    keychain.setFailing(true);
    OruAccount::readItem("account-secret");
    keychain.setFailing(false);
    // Lets queued work finish, so that late log lines are in the text before it is searched.
    drainEvents();

    EXPECT_GT(log.count(), 0) << "the operations above do log";
    const QString text = log.text();
    // One is the secret that was moved in, the other the one it replaced; both passed through the
    // calls above.
    for (const QString &secret : {made, stored}) {
        EXPECT_FALSE(text.contains(secret));
        EXPECT_FALSE(text.contains(*OruAccount::verifier(secret)));
    }
}

} // namespace

}  // namespace AccountTests
