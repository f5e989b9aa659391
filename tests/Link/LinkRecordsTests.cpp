// Session and query records: challenge checks, the signed transcript, query
// checks against a grant and the bounds of an answer.
#include "LinkTestSupport.h"

#include "oru/Link/LinkWireFrame.h"

namespace LinkRecordsTests {

using namespace LinkTestSupport;

const OruLinkDate kNow = OruLinkDate::fromSeconds(1700000000);

// Lifetime is in seconds; the default of 120 stays under the 150 that validate() still accepts, so
// rows that change one field fail for that field.
OruLinkSessionChallenge challengeAt(OruLinkDate issued, double lifetime = 120)
{
    OruLinkSessionChallenge c;
    c.sessionID = QStringLiteral("5f0c2e0a-4c61-4c4e-9a51-6b8f7f0d3a10");
    c.requesterID = QStringLiteral("phone-1");
    c.responderID = kMacID;
    c.nonce = filled(0x44, 32);
    c.issuedAt = issued;
    c.expiresAt = issued.adding(lifetime);
    return c;
}

TEST(LinkChallenge, ChecksEachRuleAtItsBoundary)
{
    struct Row
    {
        const char *what;
        std::function<void(OruLinkSessionChallenge &)> change;
        bool passes;
    };
    // The id limit counts UTF-8 bytes, not characters: the euro sign takes three, so 43 make 129
    // and are refused while 42 make 126 and pass.
    const QString euro43 = QString(43, QChar(0x20ac));
    const QString euro42 = QString(42, QChar(0x20ac));
    // Time limits are inclusive: exactly 30 s ahead, expiring exactly now and a lifetime of
    // exactly 150 s pass, and one millisecond more fails. The expiry rows issue 100 s earlier,
    // which keeps the lifetime within 150 s and leaves the expiry rule as the one under test.
    const Row rows[] = {
        {"as issued", [](auto &) {}, true},
        {"version 2", [](auto &c) { c.version = 2; }, false},
        {"empty session id", [](auto &c) { c.sessionID.clear(); }, false},
        {"128-byte session id", [&](auto &c) { c.sessionID = QString(128, QLatin1Char('s')); }, true},
        {"129-byte session id", [&](auto &c) { c.sessionID = QString(129, QLatin1Char('s')); }, false},
        {"43 three-byte characters", [&](auto &c) { c.sessionID = euro43; }, false},
        {"42 three-byte characters", [&](auto &c) { c.sessionID = euro42; }, true},
        {"empty requester", [](auto &c) { c.requesterID.clear(); }, false},
        {"requester equals responder", [](auto &c) { c.requesterID = c.responderID; }, false},
        {"129-byte responder", [](auto &c) { c.responderID = QString(129, QLatin1Char('r')); }, false},
        {"31-byte nonce", [](auto &c) { c.nonce.chop(1); }, false},
        {"33-byte nonce", [](auto &c) { c.nonce.append('x'); }, false},
        {"issued exactly 30 s ahead", [](auto &c) { c.issuedAt = kNow.adding(30); c.expiresAt = c.issuedAt.adding(60); }, true},
        {"issued 30.001 s ahead", [](auto &c) { c.issuedAt = kNow.adding(30.001); c.expiresAt = c.issuedAt.adding(60); }, false},
        {"expires now", [](auto &c) { c.issuedAt = kNow.adding(-100); c.expiresAt = kNow; }, true},
        {"expired a millisecond ago", [](auto &c) { c.issuedAt = kNow.adding(-100); c.expiresAt = kNow.adding(-0.001); }, false},
        {"lifetime exactly 150 s", [](auto &c) { c.expiresAt = c.issuedAt.adding(150); }, true},
        {"lifetime 150.001 s", [](auto &c) { c.expiresAt = c.issuedAt.adding(150.001); }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OruLinkSessionChallenge c = challengeAt(kNow);
        row.change(c);
        if (row.passes)
            EXPECT_NO_THROW(c.validate(kNow));
        else
            EXPECT_EQ(linkCaseOf([&] { c.validate(kNow); }), OruLinkError::invalidChallenge);
    }
}

// Signer and verifier must build identical bytes, so the layout is pinned by offset: 28 of label,
// 7 of ids and separators, 32 of nonce and twice 8 of time, 83 together.
TEST(LinkChallenge, TranscriptLayout)
{
    OruLinkSessionChallenge c = challengeAt(OruLinkDate::fromSeconds(1700000000.123));
    c.sessionID = QStringLiteral("s");
    c.requesterID = QStringLiteral("p");
    c.responderID = QStringLiteral("m");
    const QByteArray transcript = sessionChallengeTranscript(c);
    ASSERT_EQ(transcript.size(), 83);
    EXPECT_EQ(transcript.left(28), QByteArray(kOruLinkSessionChallengeLabel));
    // One zero byte stands before each id and after the last, which keeps ids of varying length
    // apart. The explicit length 7 is needed because the literal starts with a zero and would
    // otherwise be read as empty.
    EXPECT_EQ(transcript.mid(28, 7), QByteArray("\0s\0p\0m\0", 7));
    EXPECT_EQ(transcript.mid(35, 32), c.nonce);
    EXPECT_EQ(transcript.mid(67, 8).toHex(), QByteArray("0000018bcfe5687b"));
    // Padding to 16 hex digits gives the eight bytes; number() leaves out leading zeros.
    EXPECT_EQ(transcript.mid(75, 8).toHex(), QByteArray::number(c.expiresAt.wholeMilliseconds(), 16).rightJustified(16, '0'));
}

TEST(LinkChallenge, SignatureIsDerOverTheTranscript)
{
    const OruLinkSessionChallenge c = challengeAt(kNow);
    const QByteArray key = phoneSigningKey().publicKey().x963Representation();
    EXPECT_TRUE(verifySessionAuthorization(sign(c), key, kNow));
    // Another key, other bytes: false.
    EXPECT_FALSE(verifySessionAuthorization(sign(c, 0x12), key, kNow));
    // Correct DER and the right key, but over other bytes: it parses and does not match, hence
    // false and not an exception.
    OruLinkSessionAuthorization other{c, Crypto::signDer(phoneSigningKey(), QByteArray("other bytes"))};
    EXPECT_FALSE(verifySessionAuthorization(other, key, kNow));
    // Raw r||s and garbage do not parse: the library's error.
    OruLinkSessionAuthorization raw{c, Crypto::signRaw(phoneSigningKey(), sessionChallengeTranscript(c))};
    EXPECT_THROW(verifySessionAuthorization(raw, key, kNow), Crypto::Error);
    OruLinkSessionAuthorization trailing = sign(c);
    // A single zero byte after an otherwise valid DER signature must make parsing fail, not be
    // skipped.
    trailing.signature.append('\0');
    EXPECT_THROW(verifySessionAuthorization(trailing, key, kNow), Crypto::Error);
    // A key not in X9.63 form.
    EXPECT_THROW(verifySessionAuthorization(sign(c), phoneSigningKey().publicKey().compressedRepresentation(), kNow),
                 Crypto::Error);
    // The challenge checks come first.
    OruLinkSessionChallenge stale = c;
    // The shortened challenge is signed afterwards, so its signature fits and the 31-byte nonce is
    // what fails.
    stale.nonce.chop(1);
    EXPECT_EQ(linkCaseOf([&] { verifySessionAuthorization(sign(stale), key, kNow); }), OruLinkError::invalidChallenge);
}

TEST(LinkChallenge, SameMillisecond)
{
    const OruLinkDate base = OruLinkDate::fromMilliseconds(1700000000100.1);
    EXPECT_TRUE(sameMillisecond(base, OruLinkDate::fromMilliseconds(1700000000100.5)));
    // Just 0.4 ms apart, yet on two sides of a millisecond: the values are cut, not rounded, to
    // 100 and 101. Rounding would make both 101.
    EXPECT_FALSE(sameMillisecond(OruLinkDate::fromMilliseconds(1700000000100.8), OruLinkDate::fromMilliseconds(1700000000101.2)));
    EXPECT_FALSE(sameMillisecond(base, base.adding(1)));
    EXPECT_TRUE(sameMillisecond(base, base));
}

TEST(LinkRecords, ChallengeAuthorizationAndEnvelopeRoundTrip)
{
    const OruLinkSessionChallenge c = challengeAt(OruLinkDate::fromMilliseconds(1700000000123.0));
    const OruLinkSessionAuthorization a = sign(c);
    const auto frame = OruLinkWireFrame::make(QStringLiteral("r"), OruLinkWireKind::sessionAuthorization, a);
    EXPECT_EQ(frame.decodePayload<OruLinkSessionAuthorization>(), a);

    OruLinkEnvelope e;
    e.sessionID = QStringLiteral("s");
    e.sequence = std::numeric_limits<quint64>::max();
    e.kind = OruLinkMessageKind::answer;
    e.sentAt = OruLinkDate::fromMilliseconds(1700000000123.0);
    e.sealed = filled(0x01, 40);
    const QByteArray json = OruLinkCoding::encode(e.toJson());
    // The sequence has to stay an integer through the JSON. As a double, 2^64 - 1 would become
    // 2^64 and no longer fit.
    EXPECT_TRUE(json.contains("\"sequence\":18446744073709551615")) << json.constData();
    EXPECT_EQ(OruLinkEnvelope::fromJson(Json::parse(json)), e);
}

// Two routes lead to an envelope's JSON, encodedJson() and toJson() with the general writer. They
// must agree byte for byte, so a field or an escape changed in one has to be changed in the other.
TEST(LinkRecords, EnvelopeWrittenDirectlyIsTheWritersJson)
{
    OruLinkEnvelope base;
    base.sessionID = QStringLiteral("0d7c4a8e-1111-4222-8333-944455556666");
    base.sequence = 9;
    base.sentAt = OruLinkDate::fromMilliseconds(1700000000123.0);
    // 0x3f three times encodes as "Pz8/", and 70 bytes leave one over after 23 groups of three, so
    // the padding "==" is covered too.
    base.sealed = filled(0x3f, 70); // base64 with "/" in it
    struct Row
    {
        const char *what;
        std::function<void(OruLinkEnvelope &)> change;
    };
    // The rows aim at places where two writers may part: escapes and characters beyond ASCII, the
    // unsigned range, fractional and negative times, and empty values. Version -3 passes since
    // encoding does not check it. The large box is 30000 groups of "+/v7", which brings in "+" and
    // needs no padding.
    const Row rows[] = {
        {"as made", [](auto &) {}},
        {"an id that needs escapes", [](auto &e) { e.sessionID = QStringLiteral("a\"b\\c/d\n\u00e9\U0001F600"); }},
        {"an empty id", [](auto &e) { e.sessionID.clear(); }},
        {"the largest sequence", [](auto &e) { e.sequence = std::numeric_limits<quint64>::max(); }},
        {"sequence 0", [](auto &e) { e.sequence = 0; }},
        {"a fraction of a millisecond", [](auto &e) { e.sentAt = OruLinkDate::fromMilliseconds(1500.25); }},
        {"before 1970", [](auto &e) { e.sentAt = OruLinkDate::fromSeconds(-2.5); }},
        {"each kind", [](auto &e) { e.kind = OruLinkMessageKind::control; }},
        {"answer kind", [](auto &e) { e.kind = OruLinkMessageKind::answer; }},
        {"another version", [](auto &e) { e.version = -3; }},
        {"an empty box", [](auto &e) { e.sealed.clear(); }},
        {"a large box", [](auto &e) { e.sealed = QByteArray(90000, '\xfb'); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OruLinkEnvelope envelope = base;
        row.change(envelope);
        const QByteArray direct = envelope.encodedJson();
        EXPECT_EQ(direct, OruLinkCoding::encode(envelope.toJson()));
        const auto frame = OruLinkWireFrame::sealedEnvelope(QStringLiteral("r"), OruLinkWireKind::envelope, envelope);
        EXPECT_EQ(frame.payload, direct);
        EXPECT_EQ(frame.decodePayload<OruLinkEnvelope>(), envelope);
    }
}

TEST(LinkRecords, EnvelopeSequenceMustBeAnUnsignedInteger)
{
    // Pastes the number in as text, which allows values that no 64-bit integer could hold.
    const auto withSequence = [](const char *sequence) {
        return Json::parse(QByteArray(R"({"version":1,"sessionID":"s","kind":"query","sentAt":1,"sealed":"","sequence":)") + sequence + "}");
    };
    // 2^63, one past the signed maximum, would be refused or turn negative if the reader went
    // through a signed type.
    EXPECT_EQ(OruLinkEnvelope::fromJson(withSequence("9223372036854775808")).sequence, quint64(9223372036854775808ull));
    EXPECT_EQ(OruLinkEnvelope::fromJson(withSequence("0")).sequence, 0u);
    // 18446744073709551616 is 2^64, one above the largest sequence; wrapping would turn it into 0.
    // Text, fractions and null are refused as well, not converted.
    for (const char *bad : {"-1", "1.5", "\"1\"", "18446744073709551616", "null"})
        EXPECT_ANY_THROW(OruLinkEnvelope::fromJson(withSequence(bad))) << bad;
    EXPECT_ANY_THROW(OruLinkEnvelope::fromJson(Json::parse(R"({"version":1,"sessionID":"s","kind":"other","sentAt":1,"sealed":"","sequence":1})")));
}

TEST(LinkRecords, OptionalFieldsAreLeftOutAndNullReadsAsAbsent)
{
    OruLinkQuery q = queryOf();
    // Unset fields do not appear at all, and the keys stand in alphabetical order.
    EXPECT_EQ(OruLinkCoding::encode(q.toJson()),
              QByteArray(R"({"brainKeys":[")") + kBrainA.toUtf8() + R"("],"maxSources":3,"question":"What did I write about tides?"})");
    q.responseMode = OruLinkResponseMode::evidence;
    q.allowGlobal = false;
    q.maxEvidenceBytes = 100;
    q.rankedEvidence = true;
    EXPECT_EQ(OruLinkQuery::fromJson(Json::parse(OruLinkCoding::encode(q.toJson()))), q);
    // An explicit null counts as unset and an unknown key is ignored, while an unknown
    // responseMode further down throws instead of falling back to unset.
    const auto parsed = OruLinkQuery::fromJson(
        Json::parse(R"({"question":"q","brainKeys":["k"],"maxSources":1,"responseMode":null,"unknown":1})"));
    EXPECT_FALSE(parsed.responseMode);
    EXPECT_ANY_THROW(OruLinkQuery::fromJson(Json::parse(R"({"question":"q","brainKeys":["k"],"maxSources":1,"responseMode":"poem"})")));
    EXPECT_ANY_THROW(OruLinkQuery::fromJson(Json::parse(R"({"question":"q","brainKeys":"k","maxSources":1})")));

    OruLinkSessionReceipt receipt{QStringLiteral("s"), OruLinkDate::fromSeconds(2), std::nullopt};
    EXPECT_FALSE(Json::write(receipt.toJson()).contains("allowedBrainKeys"));
}

TEST(LinkQuery, ChecksAgainstTheGrantInOrder)
{
    struct Row
    {
        const char *what;
        std::function<void(OruLinkQuery &, OruLinkPeerGrant &)> change;
        std::optional<OruLinkError::Case> error;
    };
    // Rows with two faults show the order of the checks: revoked first, then remote access
    // switched off, then the form of the query, then the brains the grant allows. With maxSources
    // 9 and a key outside the grant, invalidQuestion wins. The question is measured after
    // trimming: 4099 bytes with its white space pass as 4096. Nine keys get a number appended to
    // make them distinct, so the count and not the repeated-key rule refuses them. An empty error
    // means the query passes.
    const Row rows[] = {
        {"valid", [](auto &, auto &) {}, std::nullopt},
        {"revoked even when malformed", [](auto &q, auto &g) { g.revokedAt = kNow; q.question.clear(); }, OruLinkError::revoked},
        {"remote off before the question", [](auto &q, auto &g) { g.remoteEnabled = false; q.question.clear(); }, OruLinkError::unauthorizedBrain},
        {"blank question", [](auto &q, auto &) { q.question = QStringLiteral("  \n\t "); }, OruLinkError::invalidQuestion},
        {"4096 bytes after trimming", [](auto &q, auto &) { q.question = QStringLiteral("  ") + QString(4096, QLatin1Char('q')) + QStringLiteral("\n"); }, std::nullopt},
        {"4097 bytes", [](auto &q, auto &) { q.question = QString(4097, QLatin1Char('q')); }, OruLinkError::invalidQuestion},
        {"no brain keys", [](auto &q, auto &) { q.brainKeys.clear(); }, OruLinkError::invalidQuestion},
        {"nine brain keys", [](auto &q, auto &) { q.brainKeys = QStringList(9, kBrainA); for (int i = 0; i < 9; ++i) q.brainKeys[i] += QString::number(i); }, OruLinkError::invalidQuestion},
        {"repeated key", [](auto &q, auto &) { q.brainKeys = {kBrainA, kBrainA}; }, OruLinkError::invalidQuestion},
        {"empty key", [](auto &q, auto &) { q.brainKeys = {QString()}; }, OruLinkError::invalidQuestion},
        {"129-byte key", [](auto &q, auto &) { q.brainKeys = {QString(129, QLatin1Char('k'))}; }, OruLinkError::invalidQuestion},
        {"maxSources 0", [](auto &q, auto &) { q.maxSources = 0; }, OruLinkError::invalidQuestion},
        {"maxSources 7", [](auto &q, auto &) { q.maxSources = 7; }, OruLinkError::invalidQuestion},
        {"maxSources 6", [](auto &q, auto &) { q.maxSources = 6; }, std::nullopt},
        {"evidence 0", [](auto &q, auto &) { q.maxEvidenceBytes = 0; }, OruLinkError::invalidQuestion},
        {"evidence 49153", [](auto &q, auto &) { q.maxEvidenceBytes = 49153; }, OruLinkError::invalidQuestion},
        {"evidence 49152", [](auto &q, auto &) { q.maxEvidenceBytes = 49152; }, std::nullopt},
        {"key outside the grant", [](auto &q, auto &) { q.brainKeys = {kBrainA, QStringLiteral("c")}; }, OruLinkError::unauthorizedBrain},
        {"malformed before outside", [](auto &q, auto &) { q.brainKeys = {QStringLiteral("c")}; q.maxSources = 9; }, OruLinkError::invalidQuestion},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OruLinkQuery q = queryOf();
        OruLinkPeerGrant g = grantFor(QStringLiteral("phone-1"));
        row.change(q, g);
        if (row.error)
            EXPECT_EQ(linkCaseOf([&] { q.validate(g); }), *row.error);
        else
            EXPECT_NO_THROW(q.validate(g));
    }
}

TEST(LinkAnswer, SafeRelativePaths)
{
    // Judged by the text of the components: empty ones, "." and a name such as "...a" pass, as
    // just the exact ".." climbs.
    for (const char *safe : {"a", "a//b", "./a", "a/./b", "...a", "notes/2024/x.md", "a/"})
        EXPECT_TRUE(isSafeRelativePath(QString::fromUtf8(safe))) << safe;
    // "a/../b" is refused although it would end up inside, since ".." counts wherever it stands. A
    // backslash is refused too; Windows reads it as a separator.
    for (const char *unsafe : {"", "/a", "a/..", "../a", "a\\b", "..", "a/../b"})
        EXPECT_FALSE(isSafeRelativePath(QString::fromUtf8(unsafe))) << unsafe;
}

TEST(LinkAnswer, SourceChecks)
{
    // An empty brainName and the two absent optional values are valid, so the changes below start
    // from a passing source.
    const OruLinkAnswerSource good{kBrainA, QString(), QStringLiteral("a.md"), std::nullopt, std::nullopt};
    EXPECT_NO_THROW(good.validate());
    // Key and name faults also report invalidSourcePath, so the error alone does not say which
    // field was wrong.
    const std::function<void(OruLinkAnswerSource &)> bad[] = {
        [](auto &s) { s.relativePath = QStringLiteral("../x"); },
        [](auto &s) { s.relativePath = QString(1025, QLatin1Char('p')); },
        [](auto &s) { s.brainKey.clear(); },
        [](auto &s) { s.brainKey = QString(129, QLatin1Char('k')); },
        [](auto &s) { s.brainName = QString(321, QLatin1Char('n')); },
    };
    for (const auto &change : bad) {
        OruLinkAnswerSource s = good;
        change(s);
        EXPECT_EQ(linkCaseOf([&] { s.validate(); }), OruLinkError::invalidSourcePath);
    }
}

TEST(LinkAnswer, PrefixCutsOnWholeCharacters)
{
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7"); // 8 bytes, one character
    // The flag is two code points of four bytes each. With seven bytes left after "ab" one of them
    // would fit, but half a flag is a different character, so the whole flag goes.
    EXPECT_EQ(prefixUTF8(QStringLiteral("ab") + flag, 9), QStringLiteral("ab"));
    EXPECT_EQ(prefixUTF8(QStringLiteral("ab") + flag, 10), QStringLiteral("ab") + flag);
    // Not even the plain "e" is kept, because cutting off the accent would change the character.
    EXPECT_EQ(prefixUTF8(QStringLiteral("e\u0301x"), 2), QStringLiteral("")); // é as e + accent is 3 bytes
    EXPECT_EQ(prefixUTF8(QStringLiteral("abc"), 0), QString());
}

OruLinkAnswerSource sourceIn(const QString &path)
{
    return {kBrainA, QStringLiteral("Notes"), path, std::nullopt, std::nullopt};
}

TEST(LinkAnswer, SourcesAndWebSourcesShareTheLimit)
{
    OruLinkAnswerContent content;
    content.answer = QStringLiteral("ok");
    // The two refused paths lie beyond the limit of 3, and so does the http link. Sources are cut
    // first and what is dropped is not checked, hence truncated instead of an error.
    content.sources = {sourceIn("1.md"), sourceIn("2.md"), sourceIn("3.md"), sourceIn("../4.md"), sourceIn("/5.md")};
    content.webSources = {{QStringLiteral("W"), QStringLiteral("http://x.org")}, {QStringLiteral("V"), QStringLiteral("https://y.org")}};
    const OruLinkAnswer three = OruLinkAnswer::bounded(content, 3);
    EXPECT_EQ(three.sources.size(), 3);
    EXPECT_TRUE(three.webSources.isEmpty());
    EXPECT_TRUE(three.truncated);

    content.sources = {sourceIn("1.md")};
    // One source leaves five places for the two links. The scheme is compared without regard to
    // case.
    content.webSources = {{QStringLiteral("A"), QStringLiteral("HTTPS://a.org/x")}, {QStringLiteral("B"), QStringLiteral("https://b.org")}};
    const OruLinkAnswer both = OruLinkAnswer::bounded(content, 6);
    EXPECT_EQ(both.webSources.size(), 2);
    EXPECT_FALSE(both.truncated);
    // maxSources outside 0...6 is clamped.
    EXPECT_EQ(OruLinkAnswer::bounded(content, 100).webSources.size(), 2);
    EXPECT_EQ(OruLinkAnswer::bounded(content, -3).sources.size(), 0);

    // In turn: wrong scheme, no host, nothing after the scheme, and no scheme at all.
    for (const char *url : {"http://a.org", "https:///path", "https:", "not a url"}) {
        content.webSources = {{QStringLiteral("A"), QString::fromLatin1(url)}};
        EXPECT_EQ(linkCaseOf([&] { OruLinkAnswer::bounded(content, 6); }), OruLinkError::invalidSourcePath) << url;
    }
    content.webSources = {{QString(), QStringLiteral("https://a.org")}};
    EXPECT_EQ(linkCaseOf([&] { OruLinkAnswer::bounded(content, 6); }), OruLinkError::invalidSourcePath);
    content.webSources.clear();
    content.sources = {sourceIn("a\\b")};
    EXPECT_EQ(linkCaseOf([&] { OruLinkAnswer::bounded(content, 1); }), OruLinkError::invalidSourcePath);
}

TEST(LinkAnswer, ExcerptWalk)
{
    const auto excerptOf = [](const QString &text, const QString &path) {
        return OruLinkEvidenceExcerpt{text, sourceIn(path)};
    };
    OruLinkAnswerContent content;
    // Seventeen from one document keep sixteen; empty ones are skipped uncounted.
    QList<OruLinkEvidenceExcerpt> seventeen{OruLinkEvidenceExcerpt{QString(), std::nullopt}};
    // With the empty one in front the list has 18 entries; 16 of the 17 that count come back.
    for (int i = 0; i < 17; ++i)
        seventeen.append(excerptOf(QStringLiteral("e"), QStringLiteral("one.md")));
    content.excerpts = seventeen;
    // The 1 limits sources and links; excerpts have limits of their own, so sixteen still pass.
    OruLinkAnswer a = OruLinkAnswer::bounded(content, 1);
    EXPECT_EQ(a.excerpts->size(), 16);
    EXPECT_TRUE(a.truncated);

    // Thirteen documents stop at the thirteenth, later ones of earlier documents too.
    QList<OruLinkEvidenceExcerpt> documents;
    for (int i = 0; i < 13; ++i)
        documents.append(excerptOf(QStringLiteral("d"), QStringLiteral("doc%1.md").arg(i)));
    // doc0.md is already among the twelve, so this excerpt would add no document. It is left out
    // because doc12.md ended the walk before it.
    documents.append(excerptOf(QStringLiteral("again"), QStringLiteral("doc0.md")));
    content.excerpts = documents;
    a = OruLinkAnswer::bounded(content, 1);
    EXPECT_EQ(a.excerpts->size(), 12);
    EXPECT_TRUE(a.truncated);

    // Bytes: an excerpt that would make 49153 ends the walk.
    content.excerpts = QList<OruLinkEvidenceExcerpt>{
        {QString(49152, QLatin1Char('x')), std::nullopt}, {QStringLiteral("y"), std::nullopt}};
    // 49152 plus 1 is 49153, so the one-byte excerpt is dropped. Neither has a source, which is
    // allowed.
    a = OruLinkAnswer::bounded(content, 1);
    EXPECT_EQ(a.excerpts->size(), 1);
    EXPECT_TRUE(a.truncated);

    // An unsafe excerpt source fails the answer; absent stays absent, empty stays empty.
    content.excerpts = QList<OruLinkEvidenceExcerpt>{excerptOf(QStringLiteral("z"), QStringLiteral("../x"))};
    EXPECT_EQ(linkCaseOf([&] { OruLinkAnswer::bounded(content, 1); }), OruLinkError::invalidSourcePath);
    content.excerpts.reset();
    EXPECT_FALSE(OruLinkAnswer::bounded(content, 1).excerpts);
    content.excerpts = QList<OruLinkEvidenceExcerpt>{};
    a = OruLinkAnswer::bounded(content, 1);
    ASSERT_TRUE(a.excerpts);
    EXPECT_TRUE(a.excerpts->isEmpty());
    EXPECT_FALSE(a.truncated);
}

TEST(LinkAnswer, AnswerTextIsCutToItsLimitOnACharacter)
{
    OruLinkAnswerContent content;
    content.answer = QString(65533, QLatin1Char('a')) + QStringLiteral("\U0001F600"); // 65537 bytes
    content.hostStatus = QStringLiteral("status");
    const OruLinkAnswer a = OruLinkAnswer::bounded(content, 1);
    // Cutting at a byte limit alone could leave part of the emoji; it goes whole, leaving 65533
    // letters of one byte.
    EXPECT_EQ(OruLinkCoding::utf8Length(a.answer), 65533);
    EXPECT_TRUE(a.truncated);
    EXPECT_EQ(a.hostStatus, QStringLiteral("status"));
}

TEST(LinkAnswer, DisclosedByteCount)
{
    OruLinkAnswer a;
    a.answer = QStringLiteral("\u00e9t\u00e9"); // 5 bytes
    a.sources = {{QStringLiteral("k"), QStringLiteral("nm"), QStringLiteral("p.md"), 1, 2}}; // 1+2+4+16
    a.webSources = {{QStringLiteral("T"), QStringLiteral("https://a")}}; // 1+9
    a.excerpts = QList<OruLinkEvidenceExcerpt>{{QStringLiteral("abc"), OruLinkAnswerSource{QStringLiteral("k"), QString(), QStringLiteral("q"), 3, std::nullopt}}}; // 3+1+0+1+8
    a.hostStatus = QStringLiteral("not counted");
    // Text counts by its UTF-8 length and each present number as 8 bytes; an absent one adds
    // nothing. The total is 51, and hostStatus has no part in it.
    EXPECT_EQ(a.disclosedByteCount(), 5 + 23 + 10 + 13);
}

TEST(LinkRandom, SecureRandomBytes)
{
    EXPECT_EQ(secureRandomBytes(32).size(), 32);
    EXPECT_EQ(secureRandomBytes(0).size(), 0);
    // Equal by chance with probability 2^-256, so a match means a constant or repeating source.
    EXPECT_NE(secureRandomBytes(32), secureRandomBytes(32));
    // A negative count is an error, while 0 above is a valid request for nothing.
    EXPECT_EQ(linkCaseOf([] { secureRandomBytes(-1); }), OruLinkError::secureRandomUnavailable);
}

} // namespace LinkRecordsTests
