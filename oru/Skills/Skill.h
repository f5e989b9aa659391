#pragma once
// One skill of the person's library: a folder inside the notes folder's
// "Skills" folder whose "SKILL.md" names the skill in a front-matter block and
// holds the procedure the model follows in its body. Everything here is pure
// computation over text: no file access, no locks, no shared state.
#include "oru/Skills/SkillFormat.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct Skill
{
    // The folder name inside "Skills" (see isValidSlug).
    QString slug;
    // The front matter's "name"; the slug when the key is missing or empty.
    QString name;
    // The front matter's "description"; empty when missing.
    QString description;
    // The front matter's "version"; "1.0.0" when missing or empty.
    QString version;
    // The text after the closing "---" line.
    QString body;
    // The front matter's "try": an example ask offered with the skill.
    std::optional<QString> tryAsk;
    // The declared secret names: at most kMaxSecrets, each matching
    // ^[A-Z][A-Z0-9_]{0,63}$, no repeats, in declaration order.
    QStringList secrets;
    // When "SKILL.md" last changed (as the library read it), or the moment a
    // caller parsed a text it already held.
    QDateTime modified;
    // False when the library saw files of the folder still downloading, or
    // could not walk the folder.
    bool downloaded = true;

    // Every field compared, dates exactly.
    bool operator==(const Skill &other) const = default;

    static constexpr int kMaxSecrets = 8;
    static constexpr int kMaxSlugBytes = 64;

    // The skill a "SKILL.md" text describes, or nothing when the text has no
    // well-formed front matter. `downloaded` comes out true.
    static std::optional<Skill> parse(const QString &slug, const QString &text, const QDateTime &modified);

    // The secret names of a raw "secrets" value: a bracketed list, a comma
    // list, or an indented block of "- NAME" lines folded into one line.
    // Names that break the pattern, repeats and names past the eighth are
    // dropped without a word.
    static QStringList secretNames(const std::optional<QString> &raw);

    // True for 1 to 64 bytes of "a"-"z", "0"-"9" and "-". This alone keeps a
    // slug from naming anything outside its own folder: no "/", "\", "..",
    // NUL or leading "." can pass.
    static bool isValidSlug(const QString &text);

    // A slug made from a skill's name: ASCII letters lowered, digits kept,
    // every run of anything else one "-", at most 64 characters, no trailing
    // "-", "skill" when nothing is left.
    static QString slugFrom(const QString &name);

    // `base` when it is free, else `base` cut to fit and "-2", "-3", ...
    // appended: the first candidate not in `taken` (compared exactly).
    static QString uniqueSlug(const QString &base, const QSet<QString> &taken);
};

size_t qHash(const Skill &skill, size_t seed = 0) noexcept;
