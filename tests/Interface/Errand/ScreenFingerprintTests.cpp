// The screen fingerprint the repeat guard asks for: it must agree with a
// whole walk of the transcript while reading only what was added.
#include "oru/Interface/Errand/ScreenFingerprint.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace ScreenFingerprintTests {

namespace {

// Compares a stateful fingerprint of the latest screen reading with
// TaskRecording::screenStateFingerprint, which walks the whole transcript and serves as the
// reference. The small builders make transcripts in which an assistant message announces tool
// calls and a tool message answers one of them by its id. One ScreenFingerprint is fed growing,
// shrinking and altered transcripts, because the state it carries between calls is what could go
// stale. The last test hands a fingerprinter from the factory to the repeat key.
TaskMessage assistant(QList<TaskToolCall> calls)
{
    return TaskMessage{QStringLiteral("assistant"), std::nullopt, std::move(calls), std::nullopt};
}

TaskToolCall call(const QString &id, const QString &name)
{
    return TaskToolCall{id, name, QStringLiteral("{}")};
}

// The id goes in the last field and is what ties this answer to the call that announced it.
TaskMessage tool(const QString &id, const QString &content)
{
    return TaskMessage{QStringLiteral("tool"), content, std::nullopt, id};
}

TaskMessage user(const QString &text)
{
    return TaskMessage{QStringLiteral("user"), text, std::nullopt, std::nullopt};
}

TEST(ScreenFingerprint, AgreesWithTheWholeWalkAtEveryLength)
{
    // The rows mix plain readings with harder ones: a search result that also has a "front" field,
    // a reading wrapped in other text, a refusal, and an answer to a call from an older message.
    const QList<TaskMessage> transcript{
        user(QStringLiteral("Open the mail")),
        assistant({call(QStringLiteral("a"), QStringLiteral("screen_read"))}),
        tool(QStringLiteral("a"), QStringLiteral("{\"front\":\"Mail\",\"b\":1}")),
        assistant({call(QStringLiteral("b"), QStringLiteral("web_search"))}),
        tool(QStringLiteral("b"), QStringLiteral("{\"front\":\"ignored\"}")),
        assistant({call(QStringLiteral("c"), QStringLiteral("screen_tap"))}),
        tool(QStringLiteral("c"), QStringLiteral("\n\n{\"screen\":{\"front\":\"Mail\",\"z\":[1]}}\nmore")),
        assistant({call(QStringLiteral("d"), QStringLiteral("screen_type"))}),
        tool(QStringLiteral("d"), QStringLiteral("Refused: the person said no")),
        tool(QStringLiteral("c"), QStringLiteral("{\"front\":\"stale call of an older message\"}")),
    };
    ScreenFingerprint fingerprint;
    // Both ends are included, so the empty transcript and all ten messages are compared, and each
    // round adds one message to what the same object has seen.
    for (qsizetype n = 0; n <= transcript.size(); ++n) {
        const QList<TaskMessage> prefix = transcript.mid(0, n);
        EXPECT_EQ(fingerprint(prefix), TaskRecording::screenStateFingerprint(prefix)) << n;
    }
    // Each message was read once however many times the guard asked.
    EXPECT_EQ(fingerprint.messagesRead(), transcript.size());
    const std::optional<QString> last = fingerprint(transcript);
    // The match below dereferences the optional, so an empty one must end the test here.
    ASSERT_TRUE(last);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(*last).hasMatch());
}

TEST(ScreenFingerprint, KeyOrderDoesNotMatter)
{
    auto with = [](const QString &reading) {
        return QList<TaskMessage>{assistant({call(QStringLiteral("a"), QStringLiteral("screen_read"))}),
                                  tool(QStringLiteral("a"), reading)};
    };
    // Two separate objects are used so that neither answer can come from what the other has
    // already read.
    ScreenFingerprint one, two;
    EXPECT_EQ(one(with(QStringLiteral("{\"front\":\"Mail\",\"b\":1}"))),
              two(with(QStringLiteral("{\"b\":1,\"front\":\"Mail\"}"))));
    ScreenFingerprint none;
    // A transcript without a screen reading gives an empty optional, not the hash of nothing.
    EXPECT_FALSE(none({user(QStringLiteral("hi"))}));
}

TEST(ScreenFingerprint, StartsOverWhenTheTranscriptNoLongerContinues)
{
    const QList<TaskMessage> read{assistant({call(QStringLiteral("a"), QStringLiteral("screen_read"))}),
                                  tool(QStringLiteral("a"), QStringLiteral("{\"front\":\"One\"}"))};
    QList<TaskMessage> withdrawn = read;
    withdrawn.append(user(QStringLiteral("a follow-up")));
    ScreenFingerprint fingerprint;
    EXPECT_EQ(fingerprint(withdrawn), TaskRecording::screenStateFingerprint(withdrawn));
    // The follow-up was withdrawn and another reading came instead.
    QList<TaskMessage> changed{assistant({call(QStringLiteral("b"), QStringLiteral("screen_read"))}),
                               tool(QStringLiteral("b"), QStringLiteral("{\"front\":\"Two\"}"))};
    // The same object now gets two messages after having seen three, so it has to give up what it
    // counted beyond them.
    EXPECT_EQ(fingerprint(read), TaskRecording::screenStateFingerprint(read));
    // This transcript has the same length as the one before but other ids and content; noticing a
    // change by length alone would keep the old answer.
    EXPECT_EQ(fingerprint(changed), TaskRecording::screenStateFingerprint(changed));
    // Guards against a match above that holds only because both readings hash alike.
    EXPECT_NE(fingerprint(changed), TaskRecording::screenStateFingerprint(read));
    // Length, roles and call ids equal those of the first reading; only the content of the last
    // message differs.
    QList<TaskMessage> tailChanged = read;
    tailChanged.last().content = QStringLiteral("{\"front\":\"Three\"}");
    EXPECT_EQ(fingerprint(tailChanged), TaskRecording::screenStateFingerprint(tailChanged));
}

TEST(ScreenFingerprint, RepeatKeyTakesTheInstalledFingerprint)
{
    const QList<TaskMessage> transcript{assistant({call(QStringLiteral("a"), QStringLiteral("screen_read"))}),
                                        tool(QStringLiteral("a"), QStringLiteral("{\"front\":\"Mail\"}"))};
    const TaskRecording::ScreenFingerprinter made = ScreenFingerprint::maker()();
    // The overload without a fingerprinter is the reference: installing one may change how the
    // state is found but not the key.
    EXPECT_EQ(TaskRecording::repeatKey(QStringLiteral("screen_read"), QStringLiteral("{}"), transcript, made),
              TaskRecording::repeatKey(QStringLiteral("screen_read"), QStringLiteral("{}"), transcript));
    // For this tool the key is just name, space and arguments, although the transcript does hold a
    // screen reading.
    EXPECT_EQ(TaskRecording::repeatKey(QStringLiteral("web_search"), QStringLiteral("{}"), transcript, made),
              QStringLiteral("web_search {}"));
}

} // namespace

}  // namespace ScreenFingerprintTests
