#pragma once
// Hides known secret values (a skill's keys, tokens, passwords) in output that
// is about to leave the program or be kept in a visible record.
//
// Works on bytes — the UTF-8 form of the values — and finds exact occurrences
// only. Every merged run of secret bytes becomes one mask, "•••••", whatever
// its length; runs that merely touch keep a mask each. Values shorter than
// eight characters are never hidden: they would mask ordinary words.
//
// A scrubber is an immutable value; copies share the matcher and may be used
// from any thread at once.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace SecretScrub {
class Matcher;
}

class SecretScrubber
{
public:
    // Five BULLET characters: what a run of secret bytes is replaced with.
    static const QByteArray &mask();

    // Values with fewer Unicode scalars than this are left alone.
    static constexpr int kMinimumScalars = 8;

    // Hides nothing.
    SecretScrubber();
    // Hides each of `values` that is long enough; duplicates count once.
    explicit SecretScrubber(const QStringList &values);

    // The one scrubber without values, for whoever has nothing to hide.
    static const SecretScrubber &empty();

    // The UTF-8 bytes of the values hidden, longest first; equally long ones
    // in ascending byte order. Never holds an empty string.
    const QList<QByteArray> &needles() const { return m_needles; }
    bool isEmpty() const { return m_needles.isEmpty(); }
    // Length of the longest value in bytes, 0 without values.
    qsizetype longestNeedle() const { return m_needles.isEmpty() ? 0 : m_needles.first().size(); }

    // The scrubbed bytes of the window [start, end) of `bytes`. All of `bytes`
    // is searched, so a value that begins before the window or runs past it is
    // still seen: one that began before the window gets no mask here (its mask
    // went out with the window it began in) and its bytes are left out; one
    // that begins inside gets its mask here, even if it runs past the end. A
    // window outside `bytes` is clamped into it.
    QByteArray scrub(const QByteArray &bytes, qsizetype start, qsizetype end) const;
    QByteArray scrub(const QByteArray &bytes) const { return scrub(bytes, 0, bytes.size()); }

    // Scrubs the text's UTF-8 form and reads the result back, any invalid
    // sequence becoming U+FFFD. Without values the text comes back untouched.
    QString scrubText(const QString &text) const;

    const SecretScrub::Matcher &matcher() const { return *m_matcher; }

    friend bool operator==(const SecretScrubber &a, const SecretScrubber &b) { return a.m_needles == b.m_needles; }

private:
    QList<QByteArray> m_needles;
    std::shared_ptr<const SecretScrub::Matcher> m_matcher;
};
