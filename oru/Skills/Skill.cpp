/*
 * Turns the text of a "SKILL.md" into a Skill and makes the slugs that name skill folders.
 * Skill::parse takes the front matter's values, fills in defaults and passes the raw "secrets"
 * value to secretNames, which splits it by its notation and then filters the pieces. On the slug
 * side, slugFrom reduces a name to the characters isValidSlug accepts, and uniqueSlug numbers the
 * result when it is taken. Both keep to the same 64-byte limit.
 */
#include "oru/Skills/Skill.h"

#include "oru/Skills/SkillSecrets.h"

#include <QHashFunctions>

namespace {

const QString kDefaultVersion = QStringLiteral("1.0.0");

QStringList whitespaceWords(const QString &text)
{
    QStringList words;
    QString word;
    for (QChar c : text) {
        if (c.isSpace()) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
            continue;
        }
        word.append(c);
    }
    if (!word.isEmpty())
        words.append(word);
    return words;
}

// The items of a secrets value, before any name is checked.
QStringList secretItems(const QString &value)
{
    QStringList items;
    // "[A, B]" gives "A" and "B". Empty pieces are kept here, as from "[]", and fall out at the
    // name check in secretNames.
    if (value.size() > 1 && value.startsWith(QLatin1Char('[')) && value.endsWith(QLatin1Char(']'))) {
        for (const QString &piece : value.mid(1, value.size() - 2).split(QLatin1Char(',')))
            items.append(piece.trimmed());
        return items;
    }
    // An indented block of "- NAME" lines reaches us folded into one line.
    const QStringList words = whitespaceWords(value);
    // A lone "-" word starts each item: "- API_KEY - TOKEN" gives "API_KEY" and "TOKEN". Words
    // between two dashes stay joined, so "- MY KEY" is one item that fails the name check instead
    // of passing as two names.
    if (!words.isEmpty() && words.front() == u"-") {
        QStringList run;
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (words.at(i) == u"-") {
                items.append(std::exchange(run, QStringList()).join(QLatin1Char(' ')));
                continue;
            }
            run.append(words.at(i));
        }
        // No dash follows the last item, so it is still in the run when the loop ends.
        items.append(run.join(QLatin1Char(' ')));
        return items;
    }
    for (const QString &piece : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.append(piece.trimmed());
    return items;
}

QString withoutTrailingDashes(QString text)
{
    while (text.endsWith(QLatin1Char('-')))
        text.chop(1);
    return text;
}

} // namespace

std::optional<Skill> Skill::parse(const QString &slug, const QString &text, const QDateTime &modified)
{
    const std::optional<SkillFrontMatter::Parsed> parsed = SkillFrontMatter::parse(text);
    if (!parsed)
        return std::nullopt;
    const auto value = [&](const char *key) -> std::optional<QString> {
        const auto it = parsed->values.constFind(QLatin1String(key));
        if (it == parsed->values.constEnd())
            return std::nullopt;
        return *it;
    };
    // Treats an empty value like a missing key, so that the fallbacks below apply to both; value()
    // alone keeps the two apart.
    const auto nonEmpty = [&](const char *key) -> std::optional<QString> {
        std::optional<QString> v = value(key);
        if (v && v->isEmpty())
            return std::nullopt;
        return v;
    };

    Skill skill;
    skill.slug = slug;
    skill.name = nonEmpty("name").value_or(slug);
    skill.description = value("description").value_or(QString());
    skill.version = nonEmpty("version").value_or(kDefaultVersion);
    skill.body = parsed->body;
    skill.tryAsk = nonEmpty("try");
    skill.secrets = secretNames(value("secrets"));
    skill.modified = modified;
    skill.downloaded = true;
    return skill;
}

QStringList Skill::secretNames(const std::optional<QString> &raw)
{
    if (!raw)
        return {};
    QStringList names;
    for (const QString &item : secretItems(raw->trimmed())) {
        // Counts accepted names only: invalid items and repeats before this point do not use up
        // any of the eight places.
        if (names.size() >= kMaxSecrets)
            break;
        if (SkillSecrets::isValidName(item) && !names.contains(item))
            names.append(item);
    }
    return names;
}

bool Skill::isValidSlug(const QString &text)
{
    // Every allowed character is one UTF-8 byte, so 64 characters are 64 bytes.
    if (text.isEmpty() || text.size() > kMaxSlugBytes)
        return false;
    for (QChar c : text) {
        // Compares single UTF-16 units, so capitals, accented letters and both halves of a
        // surrogate pair are refused.
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-'))
            return false;
    }
    return true;
}

QString Skill::slugFrom(const QString &name)
{
    QString slug;
    // Works on UTF-8 bytes: those of a non-ASCII character match neither range and fall into the
    // dash branch together. "Café Menü 2" becomes "caf-men-2".
    for (const char byte : name.toUtf8()) {
        char c = byte;
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug.append(QLatin1Char(c));
            continue;
        }
        // Adds a dash only after a letter or digit, which folds a run into one and keeps the slug
        // from starting with a dash.
        if (!slug.isEmpty() && !slug.endsWith(QLatin1Char('-')))
            slug.append(QLatin1Char('-'));
    }
    // Trimmed after the cut, since cutting at 64 can itself leave a dash at the end.
    slug = withoutTrailingDashes(slug.left(kMaxSlugBytes));
    return slug.isEmpty() ? QStringLiteral("skill") : slug;
}

QString Skill::uniqueSlug(const QString &base, const QSet<QString> &taken)
{
    if (!taken.contains(base))
        return base;
    for (qint64 n = 2;; ++n) {
        const QString suffix = QLatin1Char('-') + QString::number(n);
        // The base gives way to the suffix, so the result stays within the limit: a 64-character
        // base keeps 62 characters before "-2" and 61 before "-10". Dashes exposed by the cut are
        // dropped, which avoids "--2".
        const QString candidate = withoutTrailingDashes(base.left(kMaxSlugBytes - suffix.size())) + suffix;
        if (!taken.contains(candidate))
            return candidate;
    }
}

size_t qHash(const Skill &skill, size_t seed) noexcept
{
    // Covers the same fields as the defaulted operator==, so equal skills hash alike; a field
    // added to Skill belongs here too. has_value() is mixed in separately because an absent and an
    // empty tryAsk compare unequal but give the same string.
    return qHashMulti(seed, skill.slug, skill.name, skill.description, skill.version, skill.body,
                      skill.tryAsk.has_value(), skill.tryAsk.value_or(QString()), skill.secrets,
                      skill.modified, skill.downloaded);
}
