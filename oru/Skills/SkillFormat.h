#pragma once
// The grammar of a "SKILL.md" text: a front-matter block between two "---"
// lines, a small, strict subset of YAML (keys, plain and quoted scalars,
// literal and folded blocks, comments), then the body. One malformed entry
// makes the whole text "not a skill": there is never a partial front matter.
#include <QHash>
#include <QString>

#include <optional>

namespace SkillFrontMatter {

struct Parsed
{
    // Every key of the block with its decoded value; a repeated key keeps its
    // last value. Keys are case-sensitive.
    QHash<QString, QString> values;
    // The lines after the closing "---", joined with LF, with the empty lines
    // at its very start removed.
    QString body;

    bool operator==(const Parsed &) const = default;
};

// The front matter and body of a text, or nothing when the text has no
// well-formed front matter. A leading byte-order mark is dropped and every
// line end is read as LF.
std::optional<Parsed> parse(const QString &text);

// The same text without its "try" entry (the key line and its continuation
// lines), every other byte kept exactly, line ends included. A text without
// both delimiter lines comes back unchanged.
QString removingTry(const QString &text);

} // namespace SkillFrontMatter
