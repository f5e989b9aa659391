/*
 * Checks skill secrets on their way into a vault and picks the ones that may come out. set()
 * builds the account, trims and checks the value, then writes it; environment() goes the other way
 * and reads only names that are declared, unreserved, well formed and stored. names() is the
 * listing on which missing(), removeAll() and environment() rest, so a vault that cannot list
 * makes them fail too. Nothing is cached: each call asks the vault again.
 */
#include "oru/Skills/SkillSecrets.h"

#include "oru/Platform/ReservedEnvironment.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillSecretsKeychain.h"

#include <QSet>

#include <algorithm>
#include <mutex>

namespace {

using Case = SkillSecretsRefusal::Case;


// An explicit range, because QChar::isUpper would also accept capitals outside ASCII, such as "É".
bool isUpperAscii(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

bool isNameTail(QChar c)
{
    return isUpperAscii(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// The value without white space (every Unicode White_Space scalar) at either
// end, as scalars.
QList<char32_t> trimmedScalars(const QString &value)
{
    // A surrogate pair becomes one scalar here, so an emoji counts as 1 towards the length limit,
    // not 2.
    const QList<uint> units = value.toUcs4();
    const QList<char32_t> scalars(units.cbegin(), units.cend());
    qsizetype begin = 0;
    qsizetype end = scalars.size();
    // A value of white space alone moves `begin` up to `end`; the second loop then does nothing
    // and the result is empty.
    while (begin < end && QChar::isSpace(scalars[begin]))
        ++begin;
    while (end > begin && QChar::isSpace(scalars[end - 1]))
        --end;
    return scalars.mid(begin, end - begin);
}

// Runs on the trimmed value, so a line break pasted at the end does no harm, while one between two
// letters is refused.
bool holdsControl(const QList<char32_t> &scalars)
{
    for (const char32_t scalar : scalars) {
        if (QChar::category(scalar) == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

SkillSecrets::SkillSecrets(std::shared_ptr<SkillSecretVault> vault) : m_vault(std::move(vault)) {}

SkillSecrets SkillSecrets::standard()
{
    if (std::shared_ptr<SkillSecretVault> vault = SkillSecretVault::installed())
        return SkillSecrets(std::move(vault));
    // Made once, on the first call that finds no installed vault, and shared from then on. The
    // installed vault is looked up on each call and goes first.
    static const std::shared_ptr<SkillSecretVault> keyring =
        std::make_shared<SkillSecretsKeychain>(QString::fromLatin1(kService));
    return SkillSecrets(keyring);
}

bool SkillSecrets::isValidName(const QString &name)
{
    // The empty test has to come before front(), which needs at least one character. "API_KEY2"
    // passes; "_KEY" and "2KEY" fail on the first character.
    if (name.isEmpty() || name.size() > kMaxNameLength || !isUpperAscii(name.front()))
        return false;
    return std::all_of(name.cbegin() + 1, name.cend(), isNameTail);
}

bool SkillSecrets::isReserved(const QString &name)
{
    return isReservedEnvironmentName(name);
}

QString SkillSecrets::account(const QString &slug, const QString &name)
{
    if (!Skill::isValidSlug(slug) || !isValidName(name))
        throw Refusal(Case::badName);
    return slug + QLatin1Char('/') + name;
}

void SkillSecrets::set(const QString &value, const QString &name, const QString &slug) const
{
    const QString where = account(slug, name);
    if (isReserved(name))
        throw Refusal(Case::reserved);
    const QList<char32_t> scalars = trimmedScalars(value);
    if (scalars.isEmpty())
        throw Refusal(Case::empty);
    if (holdsControl(scalars))
        throw Refusal(Case::control);
    if (scalars.size() > kMaxValueScalars)
        throw Refusal(Case::tooLong);
    m_vault->write(QString::fromUcs4(scalars.constData(), scalars.size()), where);
}

QStringList SkillSecrets::names(const QString &slug) const
{
    // The slash belongs to the prefix, so "weather" never claims an account
    // of "weather-report".
    const QString prefix = slug + QLatin1Char('/');
    QStringList result;
    for (const QString &stored : m_vault->accounts(slug)) {
        // Checked again although the vault was asked for this skill alone, because mid() below
        // cuts by the prefix's length and would mangle any other account.
        if (!stored.startsWith(prefix))
            continue;
        const QString name = stored.mid(prefix.size());
        if (isValidName(name))
            result.append(name);
    }
    result.sort();
    result.removeDuplicates();
    return result;
}

QStringList SkillSecrets::usable(const QStringList &declared)
{
    QStringList result;
    for (const QString &name : declared) {
        if (!isReserved(name))
            result.append(name);
    }
    return result;
}

QStringList SkillSecrets::missing(const QStringList &declared, const QString &slug) const
{
    const QStringList wanted = usable(declared);
    // Returns before the vault is touched, so a skill that declares no usable secret cannot fail
    // on a locked keyring.
    if (wanted.isEmpty())
        return {};
    const QStringList stored = names(slug);
    const QSet<QString> set(stored.cbegin(), stored.cend());
    QStringList result;
    for (const QString &name : wanted) {
        if (!set.contains(name))
            result.append(name);
    }
    return result;
}

void SkillSecrets::removeAll(const QString &slug) const
{
    // The listing comes before the slug check, so an invalid slug with nothing stored returns
    // quietly instead of being refused.
    if (names(slug).isEmpty())
        return;
    if (!Skill::isValidSlug(slug))
        throw Refusal(Case::badName);
    m_vault->deleteAll(slug);
}

QMap<QString, QString> SkillSecrets::environment(const QStringList &declared, const QString &slug) const
{
    QMap<QString, QString> values;
    // Listed before the slug check, so a vault that cannot list throws even for an invalid slug.
    const QStringList stored = names(slug);
    if (!Skill::isValidSlug(slug))
        return values;
    const QSet<QString> set(stored.cbegin(), stored.cend());
    for (const QString &name : usable(declared)) {
        // A name declared twice is read from the vault once, provided the first read gave a value.
        if (!isValidName(name) || !set.contains(name) || values.contains(name))
            continue;
        // A value gone meanwhile, or not UTF-8, is left out without a word.
        if (const std::optional<QString> value = m_vault->read(slug + QLatin1Char('/') + name))
            values.insert(name, *value);
    }
    return values;
}
