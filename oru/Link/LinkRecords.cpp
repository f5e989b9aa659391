/*
 * Converts the session, envelope, query and answer records to and from JSON and applies the value
 * rules to them. The fromJson functions refuse a wrong shape but let out-of-range values through,
 * so the validate() functions have to run before a record is relied on. A challenge is validated
 * first and then turned into the byte transcript that its signature is checked against. An
 * outgoing answer is built by bounded(), which cuts lists and text to their limits and checks the
 * sources it keeps. Broken value rules throw OruLinkError, while an unparsable signature throws
 * Crypto::Error.
 */
#include "oru/Link/LinkRecords.h"

#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/JsonRecords.h"

#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <openssl/ecdsa.h>

#include <algorithm>
#include <cmath>

using OruLinkCoding::utf8Length;

namespace {

std::string utf8Std(const QString &value)
{
    return value.toStdString();
}

// The limit counts UTF-8 bytes, not characters: 128 ASCII letters fit, 65 two-byte letters (130
// bytes) do not.
bool idFits(const QString &id)
{
    return !id.isEmpty() && utf8Length(id) <= 128;
}

// Writes the most significant byte first, so 258 ends in the bytes 01 02 after six zeros. The
// unsigned cast keeps the shifts well defined for dates before the epoch; -1 becomes eight ff
// bytes.
void appendBigEndian64(QByteArray &out, qint64 value)
{
    const auto bits = static_cast<quint64>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((bits >> shift) & 0xff));
}

// A DER ECDSA signature exactly (one SEQUENCE of two INTEGERs, nothing
// after); anything else is a parse error, not a false answer.
void requireDerSignature(const QByteArray &signature)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(signature.constData());
    const unsigned char *cursor = begin;
    Crypto::prepare();
    // d2i moves the cursor past what it has read and does not object to bytes left over, which is
    // why the cursor is compared with the end below.
    ECDSA_SIG *parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size()));
    if (!parsed)
        throw Crypto::Error("the signature is not DER");
    const bool whole = cursor == begin + signature.size();
    unsigned char *again = nullptr;
    // Encoding the parsed value again and comparing it byte for byte refuses a signature that the
    // parser tolerates but that is not written in its one DER form. Given a null pointer, i2d
    // allocates the buffer itself.
    const int againLength = i2d_ECDSA_SIG(parsed, &again);
    const bool canonical = againLength == signature.size() && again
                           && QByteArray(reinterpret_cast<const char *>(again), againLength) == signature;
    // Both OpenSSL objects are released before the throw below, so neither outcome leaks them.
    OPENSSL_free(again);
    ECDSA_SIG_free(parsed);
    if (!whole || !canonical)
        throw Crypto::Error("the signature is not DER");
}

Json::Value stringArray(const QStringList &list)
{
    return Json::fromStringList(list);
}

template<typename T>
QList<T> recordList(const Json::Value &obj, std::string_view key)
{
    return Json::recordsOf<T>(Json::reqArray(obj, key), key);
}

template<typename T>
Json::Value recordArray(const QList<T> &list)
{
    // Starts as an array so that an empty list is written as [] and not as null.
    Json::Value out = Json::Value::array();
    for (const T &item : list)
        out.push_back(item.toJson());
    return out;
}

[[noreturn]] void refuse(OruLinkError::Case which)
{
    throw OruLinkError(which);
}

} // namespace

// ---------------------------------------------------------------- session start

Json::Value OruLinkSessionStart::toJson() const
{
    Json::Value out = Json::Value::object();
    out["deviceID"] = utf8Std(deviceID);
    return out;
}

OruLinkSessionStart OruLinkSessionStart::fromJson(const Json::Value &value)
{
    return {Json::reqString(value, "deviceID")};
}

// ---------------------------------------------------------------- challenge

void OruLinkSessionChallenge::validate(OruLinkDate now) const
{
    const auto check = [](bool holds) {
        if (!holds)
            refuse(OruLinkError::invalidChallenge);
    };
    check(version == 1);
    check(idFits(sessionID));
    // The two ends must be different devices; a challenge naming one ID twice is refused.
    check(!requesterID.isEmpty() && !responderID.isEmpty() && requesterID != responderID);
    check(utf8Length(requesterID) <= 128 && utf8Length(responderID) <= 128);
    check(nonce.size() == kNonceLength);
    // Allows for a phone and computer whose clocks disagree: at 12:00:00 a challenge issued at
    // 12:00:30 passes and one issued at 12:00:31 does not.
    check(issuedAt <= now.adding(kMaxClockAheadSeconds));
    // The expiry moment itself still counts as valid; only a later now is refused.
    check(!(expiresAt < now));
    // Caps how long a challenge may claim to live: issued at 12:00:00, it may expire at 12:02:30
    // at the latest.
    check(expiresAt.secondsSince(issuedAt) <= kMaxLifetimeSeconds);
}

Json::Value OruLinkSessionChallenge::toJson() const
{
    Json::Value out = Json::Value::object();
    out["version"] = version;
    out["sessionID"] = utf8Std(sessionID);
    out["requesterID"] = utf8Std(requesterID);
    out["responderID"] = utf8Std(responderID);
    out["nonce"] = Json::fromBase64(nonce);
    out["issuedAt"] = OruLinkCoding::dateValue(issuedAt);
    out["expiresAt"] = OruLinkCoding::dateValue(expiresAt);
    return out;
}

OruLinkSessionChallenge OruLinkSessionChallenge::fromJson(const Json::Value &value)
{
    OruLinkSessionChallenge out;
    out.version = Json::reqInt64(value, "version");
    out.sessionID = Json::reqString(value, "sessionID");
    out.requesterID = Json::reqString(value, "requesterID");
    out.responderID = Json::reqString(value, "responderID");
    out.nonce = OruLinkCoding::reqBytes(value, "nonce");
    out.issuedAt = OruLinkCoding::reqDate(value, "issuedAt");
    out.expiresAt = OruLinkCoding::reqDate(value, "expiresAt");
    return out;
}

// The zero bytes keep the IDs apart, so "ab" with "c" does not give the same bytes as "a" with
// "bc". The nonce and the two times need no separator because their widths are fixed, at 32, 8 and
// 8 bytes. The whole is 80 bytes plus the IDs: 28 of label, 4 zeros, 32 of nonce and 16 of times.
// Changing the order or a width breaks both the signature check and the derived session key.
QByteArray sessionChallengeTranscript(const OruLinkSessionChallenge &challenge)
{
    QByteArray out(kOruLinkSessionChallengeLabel, sizeof(kOruLinkSessionChallengeLabel) - 1);
    out.append('\0');
    out.append(challenge.sessionID.toUtf8());
    out.append('\0');
    out.append(challenge.requesterID.toUtf8());
    out.append('\0');
    out.append(challenge.responderID.toUtf8());
    out.append('\0');
    out.append(challenge.nonce);
    appendBigEndian64(out, challenge.issuedAt.wholeMilliseconds());
    appendBigEndian64(out, challenge.expiresAt.wholeMilliseconds());
    return out;
}

// ---------------------------------------------------------------- authorization

Json::Value OruLinkSessionAuthorization::toJson() const
{
    Json::Value out = Json::Value::object();
    out["challenge"] = challenge.toJson();
    out["signature"] = Json::fromBase64(signature);
    return out;
}

OruLinkSessionAuthorization OruLinkSessionAuthorization::fromJson(const Json::Value &value)
{
    OruLinkSessionAuthorization out;
    out.challenge = Json::nested("challenge", [&] {
        return OruLinkSessionChallenge::fromJson(Json::reqObject(value, "challenge"));
    });
    out.signature = OruLinkCoding::reqBytes(value, "signature");
    return out;
}

bool verifySessionAuthorization(const OruLinkSessionAuthorization &authorization,
                                const QByteArray &authenticationPublicKey, OruLinkDate now)
{
    // Runs first, so a stale or malformed challenge throws before the key or the signature is
    // parsed.
    authorization.challenge.validate(now);
    const Crypto::P256PublicKey key = Crypto::P256PublicKey::fromX963(authenticationPublicKey);
    // Separates two outcomes for the caller: bytes that are no signature throw, while a
    // well-formed signature that does not match gives false.
    requireDerSignature(authorization.signature);
    return Crypto::verifyDer(key, sessionChallengeTranscript(authorization.challenge), authorization.signature);
}

bool sameMillisecond(OruLinkDate a, OruLinkDate b)
{
    // Written as a negated comparison so that a NaN difference also counts as not the same.
    if (!(std::fabs(a.secondsSince(b)) < 1.0))
        return false;
    // Compares whole counts, not distance: two dates less than a millisecond apart still differ if
    // a millisecond step lies between them.
    return a.wholeMilliseconds() == b.wholeMilliseconds();
}

QByteArray secureRandomBytes(int count)
{
    // A negative count is reported with the same error as a failing generator, so callers have one
    // case to handle.
    if (count < 0)
        refuse(OruLinkError::secureRandomUnavailable);
    try {
        return Crypto::randomBytes(count);
    } catch (...) {
        refuse(OruLinkError::secureRandomUnavailable);
    }
}

// ---------------------------------------------------------------- receipt, envelope

Json::Value OruLinkSessionReceipt::toJson() const
{
    Json::Value out = Json::Value::object();
    out["sessionID"] = utf8Std(sessionID);
    out["expiresAt"] = OruLinkCoding::dateValue(expiresAt);
    // An unset list leaves the key out, while a set but empty list still writes it, so the two can
    // be told apart in the JSON.
    if (allowedBrainKeys)
        out["allowedBrainKeys"] = stringArray(*allowedBrainKeys);
    return out;
}

OruLinkSessionReceipt OruLinkSessionReceipt::fromJson(const Json::Value &value)
{
    OruLinkSessionReceipt out;
    out.sessionID = Json::reqString(value, "sessionID");
    out.expiresAt = OruLinkCoding::reqDate(value, "expiresAt");
    out.allowedBrainKeys = Json::optStringList(value, "allowedBrainKeys");
    return out;
}

// These texts are also part of an envelope's associated data, so changing one makes envelopes from
// the other end fail to open, not just fail to decode.
QString toRaw(OruLinkMessageKind kind)
{
    switch (kind) {
    case OruLinkMessageKind::control:
        return QStringLiteral("control");
    case OruLinkMessageKind::query:
        return QStringLiteral("query");
    case OruLinkMessageKind::answer:
        return QStringLiteral("answer");
    }
    // Reached only by a value outside the enum. With no default case above, the compiler can warn
    // when a new kind is not handled.
    return {};
}

std::optional<OruLinkMessageKind> messageKindFromRaw(const QString &raw)
{
    // Compares against toRaw() so that the spellings stay in one place, but a new kind has to be
    // added to this list as well. The match is case-sensitive: "Query" gives nullopt.
    for (const auto kind : {OruLinkMessageKind::control, OruLinkMessageKind::query, OruLinkMessageKind::answer}) {
        if (raw == toRaw(kind))
            return kind;
    }
    return std::nullopt;
}

Json::Value OruLinkEnvelope::toJson() const
{
    Json::Value out = Json::Value::object();
    out["version"] = version;
    out["sessionID"] = utf8Std(sessionID);
    // Unsigned 64-bit, written exactly.
    out["sequence"] = static_cast<std::uint64_t>(sequence);
    out["kind"] = utf8Std(toRaw(kind));
    out["sentAt"] = OruLinkCoding::dateValue(sentAt);
    out["sealed"] = Json::fromBase64(sealed);
    return out;
}

QByteArray OruLinkEnvelope::encodedJson() const
{
    // Keys in their sorted order; every field but the box goes through the
    // writer, which escapes and formats it as encode() would.
    const auto written = [](const Json::Value &value) { return OruLinkCoding::encode(value); };
    // The base64 alphabet has no quote, backslash or control character, so this text can stand
    // between quotes without escaping.
    const QByteArray base64 = sealed.toBase64();
    const QByteArray kindText = written(utf8Std(toRaw(kind)));
    const QByteArray sentAtText = written(OruLinkCoding::dateValue(sentAt));
    // Printed as an integer over the full unsigned range; a detour through double would lose
    // digits above 2^53.
    const QByteArray sequenceText = QByteArray::number(sequence);
    const QByteArray sessionText = written(utf8Std(sessionID));
    const QByteArray versionText = QByteArray::number(version);
    QByteArray out;
    // The fixed text around the values takes 67 bytes, so 80 leaves room to spare and the appends
    // below need no reallocation.
    out.reserve(80 + base64.size() + kindText.size() + sentAtText.size() + sequenceText.size() + sessionText.size()
                + versionText.size());
    // A field added to toJson() must be added here too, at its sorted place, or the two forms of
    // the envelope drift apart.
    out.append("{\"kind\":").append(kindText).append(",\"sealed\":\"").append(base64);
    out.append("\",\"sentAt\":").append(sentAtText).append(",\"sequence\":").append(sequenceText);
    out.append(",\"sessionID\":").append(sessionText).append(",\"version\":").append(versionText).append('}');
    return out;
}

OruLinkEnvelope OruLinkEnvelope::fromJson(const Json::Value &value)
{
    return envelopeFields(value, nullptr);
}

OruLinkEnvelope OruLinkEnvelope::fromLifted(const OruLinkCoding::LiftedDocument &document)
{
    // The pointer refers into the document and is used only during this call. When nothing was
    // lifted it is null, and the box is decoded from the JSON field instead.
    return envelopeFields(document.rest, document.lifted ? &*document.lifted : nullptr);
}

// The sealed box comes lifted out of the text, or from the JSON.
OruLinkEnvelope OruLinkEnvelope::envelopeFields(const Json::Value &value, const QByteArray *liftedSealed)
{
    OruLinkEnvelope out;
    out.version = Json::reqInt64(value, "version");
    out.sessionID = Json::reqString(value, "sessionID");
    out.sequence = Json::reqUInt64(value, "sequence");
    const auto kind = messageKindFromRaw(Json::reqString(value, "kind"));
    // An unknown kind is an error; without this check the record would have no valid kind to
    // carry.
    if (!kind)
        throw Json::TypeError("kind", "not a message kind");
    out.kind = *kind;
    out.sentAt = OruLinkCoding::reqDate(value, "sentAt");
    out.sealed = liftedSealed ? *liftedSealed : OruLinkCoding::reqBytes(value, kLiftedKey);
    return out;
}

// ---------------------------------------------------------------- query

QString toRaw(OruLinkResponseMode mode)
{
    return mode == OruLinkResponseMode::evidence ? QStringLiteral("evidence") : QStringLiteral("answer");
}

std::optional<OruLinkResponseMode> responseModeFromRaw(const QString &raw)
{
    if (raw == QLatin1String("answer"))
        return OruLinkResponseMode::answer;
    if (raw == QLatin1String("evidence"))
        return OruLinkResponseMode::evidence;
    return std::nullopt;
}

// The grant's own state is checked first, then the query's shape, and the permission for each key
// last. A malformed query therefore gets invalidQuestion even if it also names a key that is not
// allowed.
void OruLinkQuery::validate(const OruLinkPeerGrant &grant) const
{
    if (grant.revokedAt)
        refuse(OruLinkError::revoked);
    if (!grant.remoteEnabled)
        refuse(OruLinkError::unauthorizedBrain);
    // Trimming serves the count only; the question itself stays as sent. One made of blanks counts
    // as 0 bytes and is refused, while blanks around 4096 bytes of text do no harm.
    const qsizetype questionBytes = utf8Length(question.trimmed());
    if (questionBytes == 0 || questionBytes > kMaxQuestionBytes)
        refuse(OruLinkError::invalidQuestion);
    if (brainKeys.isEmpty() || brainKeys.size() > kMaxBrainKeys)
        refuse(OruLinkError::invalidQuestion);
    // The set drops repeats, so "a", "b", "a" shrinks from 3 entries to 2 and the query is
    // refused.
    if (QSet<QString>(brainKeys.begin(), brainKeys.end()).size() != brainKeys.size())
        refuse(OruLinkError::invalidQuestion);
    for (const QString &key : brainKeys) {
        if (key.isEmpty() || utf8Length(key) > kMaxBrainKeyBytes)
            refuse(OruLinkError::invalidQuestion);
    }
    if (maxSources < 1 || maxSources > kMaxSources)
        refuse(OruLinkError::invalidQuestion);
    // An unset limit passes; a set one must lie between 1 and 49152.
    if (maxEvidenceBytes && (*maxEvidenceBytes < 1 || *maxEvidenceBytes > kMaxEvidenceBytes))
        refuse(OruLinkError::invalidQuestion);
    // One key outside the grant refuses the whole query; it is not dropped so that the rest could
    // be searched.
    for (const QString &key : brainKeys) {
        if (!grant.allowedBrainKeys.contains(key))
            refuse(OruLinkError::unauthorizedBrain);
    }
}

Json::Value OruLinkQuery::toJson() const
{
    Json::Value out = Json::Value::object();
    out["question"] = utf8Std(question);
    out["brainKeys"] = stringArray(brainKeys);
    out["maxSources"] = maxSources;
    // Optional fields are written only when set, which keeps an explicit false distinct from a
    // field that was not given.
    if (responseMode)
        out["responseMode"] = utf8Std(toRaw(*responseMode));
    if (allowGlobal)
        out["allowGlobal"] = *allowGlobal;
    if (maxEvidenceBytes)
        out["maxEvidenceBytes"] = *maxEvidenceBytes;
    if (rankedEvidence)
        out["rankedEvidence"] = *rankedEvidence;
    return out;
}

OruLinkQuery OruLinkQuery::fromJson(const Json::Value &value)
{
    OruLinkQuery out;
    out.question = Json::reqString(value, "question");
    out.brainKeys = OruLinkCoding::reqStrings(value, "brainKeys");
    out.maxSources = Json::reqInt64(value, "maxSources");
    if (const auto raw = Json::optString(value, "responseMode")) {
        const auto mode = responseModeFromRaw(*raw);
        // A missing mode stays unset, but an unknown one is an error, so a misspelt mode is not
        // mistaken for no choice.
        if (!mode)
            throw Json::TypeError("responseMode", "not a response mode");
        out.responseMode = mode;
    }
    out.allowGlobal = Json::optBool(value, "allowGlobal");
    out.maxEvidenceBytes = Json::optInt64(value, "maxEvidenceBytes");
    out.rankedEvidence = Json::optBool(value, "rankedEvidence");
    return out;
}

// ---------------------------------------------------------------- answer parts

void OruLinkAnswerSource::validate() const
{
    if (!isSafeRelativePath(relativePath) || utf8Length(relativePath) > 1024)
        refuse(OruLinkError::invalidSourcePath);
    if (!idFits(brainKey))
        refuse(OruLinkError::invalidSourcePath);
    // The name may be empty, unlike the key and the path. All three share one error, even when the
    // path is not at fault.
    if (utf8Length(brainName) > 320)
        refuse(OruLinkError::invalidSourcePath);
}

Json::Value OruLinkAnswerSource::toJson() const
{
    Json::Value out = Json::Value::object();
    out["brainKey"] = utf8Std(brainKey);
    out["brainName"] = utf8Std(brainName);
    out["relativePath"] = utf8Std(relativePath);
    if (pageStart)
        out["pageStart"] = *pageStart;
    if (pageEnd)
        out["pageEnd"] = *pageEnd;
    return out;
}

OruLinkAnswerSource OruLinkAnswerSource::fromJson(const Json::Value &value)
{
    OruLinkAnswerSource out;
    out.brainKey = Json::reqString(value, "brainKey");
    out.brainName = Json::reqString(value, "brainName");
    out.relativePath = Json::reqString(value, "relativePath");
    out.pageStart = Json::optInt64(value, "pageStart");
    out.pageEnd = Json::optInt64(value, "pageEnd");
    return out;
}

Json::Value OruLinkWebSource::toJson() const
{
    Json::Value out = Json::Value::object();
    out["title"] = utf8Std(title);
    out["url"] = utf8Std(url);
    return out;
}

OruLinkWebSource OruLinkWebSource::fromJson(const Json::Value &value)
{
    return {Json::reqString(value, "title"), Json::reqString(value, "url")};
}

Json::Value OruLinkEvidenceExcerpt::toJson() const
{
    Json::Value out = Json::Value::object();
    out["text"] = utf8Std(this->text);
    if (source)
        out["source"] = source->toJson();
    return out;
}

OruLinkEvidenceExcerpt OruLinkEvidenceExcerpt::fromJson(const Json::Value &value)
{
    OruLinkEvidenceExcerpt out;
    out.text = Json::reqString(value, "text");
    if (const auto source = Json::optObject(value, "source"))
        out.source = Json::nested("source", [&] { return OruLinkAnswerSource::fromJson(*source); });
    return out;
}

// ---------------------------------------------------------------- answer

namespace {

void requireSafeWebSource(const OruLinkWebSource &source)
{
    const qsizetype titleBytes = utf8Length(source.title);
    if (titleBytes == 0 || titleBytes > 320 || utf8Length(source.url) > 4096)
        refuse(OruLinkError::invalidSourcePath);
    // Strict mode makes QUrl refuse malformed text where its default mode would try to repair it,
    // so the checks below judge the address as it was sent.
    const QUrl url(source.url, QUrl::StrictMode);
    // Relative text has no scheme and fails here, as does any scheme but https or an address
    // without a host.
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
        refuse(OruLinkError::invalidSourcePath);
}

// A key of 4 bytes, a name of 5 and a path of 10 with both pages set count as 19 + 16 = 35.
qint64 sourceBytes(const OruLinkAnswerSource &source)
{
    qint64 count = utf8Length(source.brainKey) + utf8Length(source.brainName) + utf8Length(source.relativePath);
    if (source.pageStart)
        count += 8;
    if (source.pageEnd)
        count += 8;
    return count;
}

// The flag records a cut made by a limit, so that bounded() can mark the answer as truncated;
// skipped empty excerpts do not set it.
struct BoundedExcerpts
{
    QList<OruLinkEvidenceExcerpt> kept;
    bool stoppedEarly = false;
};

BoundedExcerpts boundExcerpts(const QList<OruLinkEvidenceExcerpt> &excerpts)
{
    BoundedExcerpts out;
    QSet<QString> documents;
    qsizetype total = 0;
    for (const OruLinkEvidenceExcerpt &excerpt : excerpts) {
        // Skipped before its source is looked at, so an empty excerpt neither fails the answer nor
        // uses up a document.
        if (excerpt.text.isEmpty())
            continue;
        if (excerpt.source) {
            // A bad source throws and so refuses the whole answer. This comes before the limits,
            // so it also applies to the excerpt at which the loop then stops.
            excerpt.source->validate();
            // Several excerpts from one file count as one document, since the set is keyed by
            // brain and path together.
            documents.insert(excerpt.source->brainKey + QLatin1Char('/') + excerpt.source->relativePath);
        }
        const qsizetype size = utf8Length(excerpt.text);
        // The current document is already in the set, hence > for documents but >= for excerpts: a
        // 13th document or a 17th excerpt stops the loop. With 40000 bytes kept, an excerpt of
        // 10000 would make 50000, over 49152, and ends it too.
        if (out.kept.size() >= OruLinkAnswer::kMaxExcerpts || documents.size() > OruLinkAnswer::kMaxExcerptDocuments
            || total + size > OruLinkAnswer::kMaxExcerptBytes) {
            out.stoppedEarly = true;
            // Stops outright and does not look for a smaller excerpt that would still fit, so the
            // kept ones are an unbroken run from the front, apart from empty ones.
            break;
        }
        out.kept.append(excerpt);
        total += size;
    }
    return out;
}

} // namespace

OruLinkAnswer OruLinkAnswer::bounded(const OruLinkAnswerContent &content, qint64 maxSources)
{
    // The caller's number is forced into range and not refused: -1 becomes 0 and 50 becomes 6.
    const qsizetype limit = static_cast<qsizetype>(std::clamp<qint64>(maxSources, 0, OruLinkQuery::kMaxSources));
    OruLinkAnswer out;
    out.sources = content.sources.mid(0, std::min(limit, content.sources.size()));
    // Only the kept sources are checked; an unsafe one beyond the cut does not fail the answer.
    for (const OruLinkAnswerSource &source : out.sources)
        source.validate();
    // File and web sources share one limit, and file sources come first: with a limit of 5 and 3
    // file sources, at most 2 web sources remain.
    const qsizetype webBudget = std::max<qsizetype>(0, limit - out.sources.size());
    out.webSources = content.webSources.mid(0, std::min(webBudget, content.webSources.size()));
    for (const OruLinkWebSource &source : out.webSources)
        requireSafeWebSource(source);
    bool excerptsCut = false;
    // Unset excerpts stay unset, while a given list that ends up empty is still sent as an empty
    // list.
    if (content.excerpts) {
        BoundedExcerpts excerpts = boundExcerpts(*content.excerpts);
        out.excerpts = std::move(excerpts.kept);
        excerptsCut = excerpts.stoppedEarly;
    }
    out.answer = prefixUTF8(content.answer, kMaxAnswerBytes);
    // Comparing lengths is enough, because each kept part is either the whole original or a
    // shorter front piece of it. Excerpts need their own flag, since skipped empty ones also make
    // that list shorter.
    out.truncated = out.answer.size() != content.answer.size() || out.sources.size() < content.sources.size()
                    || out.webSources.size() < content.webSources.size() || excerptsCut;
    out.hostStatus = content.hostStatus;
    return out;
}

qint64 OruLinkAnswer::disclosedByteCount() const
{
    qint64 count = utf8Length(answer);
    for (const OruLinkAnswerSource &source : sources)
        count += sourceBytes(source);
    if (excerpts) {
        // An excerpt's source is counted again even if the same file is listed among the sources,
        // because it is written out in both places.
        for (const OruLinkEvidenceExcerpt &excerpt : *excerpts) {
            count += utf8Length(excerpt.text);
            if (excerpt.source)
                count += sourceBytes(*excerpt.source);
        }
    }
    for (const OruLinkWebSource &source : webSources)
        count += utf8Length(source.title) + utf8Length(source.url);
    return count;
}

Json::Value OruLinkAnswer::toJson() const
{
    Json::Value out = Json::Value::object();
    out["answer"] = utf8Std(answer);
    out["sources"] = recordArray(sources);
    out["webSources"] = recordArray(webSources);
    out["truncated"] = truncated;
    if (excerpts)
        out["excerpts"] = recordArray(*excerpts);
    if (hostStatus)
        out["hostStatus"] = utf8Std(*hostStatus);
    return out;
}

OruLinkAnswer OruLinkAnswer::fromJson(const Json::Value &value)
{
    OruLinkAnswer out;
    out.answer = Json::reqString(value, "answer");
    out.sources = recordList<OruLinkAnswerSource>(value, "sources");
    out.webSources = recordList<OruLinkWebSource>(value, "webSources");
    out.truncated = Json::reqBool(value, "truncated");
    // Tests only whether the array is there; recordList() then reads it again, and a missing one
    // leaves the excerpts unset.
    if (Json::optArray(value, "excerpts"))
        out.excerpts = recordList<OruLinkEvidenceExcerpt>(value, "excerpts");
    out.hostStatus = Json::optString(value, "hostStatus");
    return out;
}

// ---------------------------------------------------------------- text helpers

bool isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    // Judges the text alone and never touches the disk. Only a whole ".." piece is refused:
    // "a/../b" fails, while "notes..txt" and "a//b" pass.
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return !pieces.contains(QStringLiteral(".."));
}

QString prefixUTF8(const QString &text, qsizetype maxBytes)
{
    if (utf8Length(text) <= maxBytes)
        return text;
    // Walks by grapheme, so the cut cannot split a surrogate pair or part a letter from its
    // combining accent.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    qsizetype previous = 0;
    // The finder starts at 0, so the first boundary it returns is the end of the first character;
    // -1 means the text is used up.
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        const qsizetype size = utf8Length(text.mid(previous, next - previous));
        // For "héé" with a limit of 4, h makes 1 byte and the first é 3; the second would make 5,
        // so "hé" is returned. If even the first character is too large, the result is empty.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        kept = next;
        previous = next;
    }
    return text.left(kept);
}
