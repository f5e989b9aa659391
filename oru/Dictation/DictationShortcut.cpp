/*
 * Turns key presses into shortcuts, shortcuts into display text, and both into and out of the
 * stored settings. A press passes the modifier check, then gets a label, then has its symbol and
 * mask normalized, so equal shortcuts compare equal however they were typed. Loading applies the
 * same Control-or-Alt rule again, because stored values may not have come from a press. The table
 * of special keys is asked first on both paths, which keeps their names the same whether pressed
 * or loaded.
 */
#include "oru/Dictation/DictationShortcut.h"

#include "oru/Platform/UserDefaults.h"

#include <algorithm>

namespace {

struct SpecialKey
{
    std::uint32_t keySym;
    const char16_t *label;
};

// The keys that type nothing (or only a blank) but may still be shortcuts.
constexpr SpecialKey kSpecialKeys[] = {
    {0xff0d, u"Return"}, {0x0020, u"Space"}, {0xff08, u"Delete"}, {0xff51, u"←"}, {0xff53, u"→"},
    {0xff54, u"↓"},      {0xff52, u"↑"},     {0xffbe, u"F1"},     {0xffbf, u"F2"}, {0xffc0, u"F3"},
    {0xffc1, u"F4"},     {0xffc2, u"F5"},    {0xffc3, u"F6"},     {0xffc4, u"F7"}, {0xffc5, u"F8"},
    {0xffc6, u"F9"},     {0xffc7, u"F10"},   {0xffc8, u"F11"},    {0xffc9, u"F12"},
};

std::optional<QString> specialLabel(std::uint32_t keySym)
{
    for (const SpecialKey &key : kSpecialKeys)
        if (key.keySym == keySym)
            return QString::fromUtf16(key.label);
    return std::nullopt;
}

} // namespace

QString DictationShortcut::message(ValidationError error)
{
    return error == ValidationError::needsSafeModifier
               ? QStringLiteral("Include Control or Alt so ordinary typing never starts dictation.")
               : QStringLiteral("Choose a letter, number, punctuation key, Space, arrow, or F1–F12.");
}

// Bits outside the four known ones add no name, and the order is fixed here, so 0x60000 reads
// Ctrl, Shift although Shift is the lower bit.
QStringList DictationShortcut::modifierNames(std::uint64_t mask)
{
    QStringList names;
    if (mask & kControl)
        names << QStringLiteral("Ctrl");
    if (mask & kAlt)
        names << QStringLiteral("Alt");
    if (mask & kShift)
        names << QStringLiteral("Shift");
    if (mask & kSuper)
        names << QStringLiteral("Super");
    return names;
}

QString DictationShortcut::displayText() const
{
    QStringList parts = modifierNames(modifiers);
    parts << keyLabel;
    return parts.join(QLatin1Char('+'));
}

// The special keys come first because their typed text is a control character or a blank, which
// would give no label or an invisible one. For Ctrl+D typed as character 4 with symbol 0x64, the
// stripping below empties the text, the symbol supplies "d", and the label is "D".
std::optional<QString> DictationShortcut::keyLabelFor(std::uint32_t keySym, const QString &typed)
{
    if (auto special = specialLabel(keySym))
        return special;
    // Control characters at either end (what Ctrl+letter types) say nothing.
    QString text = typed;
    while (!text.isEmpty() && text.front().category() == QChar::Other_Control)
        text.remove(0, 1);
    while (!text.isEmpty() && text.back().category() == QChar::Other_Control)
        text.chop(1);
    // With Ctrl held a toolkit reports no text: the key symbol of a
    // printable Latin-1 key is its character.
    if (text.isEmpty() && keySym >= 0x21 && keySym <= 0x7e)
        text = QString(QChar(char16_t(keySym)));
    // Counted in whole code points, so a character stored as a surrogate pair still passes as one.
    if (text.toUcs4().size() != 1)
        return std::nullopt;
    return text.toUpper();
}

// Only the code is known here, not what the key types, so a comma (0x2c) comes out as "Key 44".
QString DictationShortcut::keyLabelFor(std::uint16_t keyCode)
{
    if (auto special = specialLabel(keyCode))
        return *special;
    if ((keyCode >= 'a' && keyCode <= 'z') || (keyCode >= 'A' && keyCode <= 'Z') || (keyCode >= '0' && keyCode <= '9'))
        return QString(QChar(char16_t(keyCode))).toUpper();
    return QStringLiteral("Key %1").arg(keyCode);
}

std::variant<DictationShortcut, DictationShortcut::ValidationError>
DictationShortcut::fromKeyPress(std::uint32_t keySym, std::uint64_t flags, const QString &typed)
{
    // Checked before the key itself, so a press that fails on both counts is told about the
    // modifier. Shift or Super alone does not pass.
    if (!(flags & (kControl | kAlt)))
        return ValidationError::needsSafeModifier;
    const std::optional<QString> label = keyLabelFor(keySym, typed);
    // Keys beyond the stored range (symbols of whole Unicode characters) are
    // refused rather than stored as another key.
    if (!label || keySym > 0xffff)
        return ValidationError::unsupportedKey;
    // Letters are kept as their lower-case symbol, the key the desktop grabs.
    std::uint32_t sym = keySym;
    // With Shift or Caps Lock the symbol of the D key is 0x44; adding 0x20 gives 0x64, the same
    // code as the unshifted key.
    if (sym >= 'A' && sym <= 'Z')
        sym += 'a' - 'A';
    return DictationShortcut{std::uint16_t(sym), normalizedModifiers(flags), *label};
}

DictationShortcut::Keys DictationShortcut::dictationKeys()
{
    return {"oru-dictation-keycode", "oru-dictation-modifiers", "oru-dictation-key-label"};
}

DictationShortcut::Keys DictationShortcut::speakKeys()
{
    return {"oru-speak-keycode", "oru-speak-modifiers", "oru-speak-key-label"};
}

DictationShortcut DictationShortcut::dictationDefault()
{
    return {0x64, kControl | kAlt, QStringLiteral("D")};
}

DictationShortcut DictationShortcut::speakDefault()
{
    return {0x73, kControl | kAlt, QStringLiteral("S")};
}

// The code and the mask must both be present and the mask acceptable, else the whole fallback is
// used; a stored key is never combined with default modifiers. A missing label alone does not
// cause the fallback.
DictationShortcut DictationShortcut::load(const UserDefaults &defaults, Keys keys, const DictationShortcut &fallback)
{
    const QString codeKey = QString::fromLatin1(keys.keyCode);
    const QString modifiersKey = QString::fromLatin1(keys.modifiers);
    const std::optional<qint64> code = defaults.int64Value(codeKey);
    const std::optional<qint64> modifiers = defaults.int64Value(modifiersKey);
    if (!code || !modifiers)
        return fallback;
    // A negative mask is no mask at all; neither is one without Control or Alt.
    if (*modifiers < 0 || !(std::uint64_t(*modifiers) & (kControl | kAlt)))
        return fallback;
    // Clamped before narrowing, because a bare cast would wrap: 65636 would become 100, the "d"
    // key, where the clamp gives 65535.
    const auto keyCode = std::uint16_t(std::clamp<qint64>(*code, 0, 65535));
    const QString stored = defaults.stringOr(QString::fromLatin1(keys.label));
    // Unknown bits are dropped, so 0x50000 loads as 0x40000, plain Control.
    return {keyCode, std::uint64_t(*modifiers) & kMask, stored.isEmpty() ? keyLabelFor(keyCode) : stored};
}

// The label is stored beside the code because load cannot work out most punctuation or non-Latin
// labels from the code alone.
void DictationShortcut::save(UserDefaults &defaults, Keys keys) const
{
    defaults.set(QString::fromLatin1(keys.keyCode), DefaultsValue(qint64(keyCode)));
    defaults.set(QString::fromLatin1(keys.modifiers), DefaultsValue(qint64(modifiers)));
    defaults.set(QString::fromLatin1(keys.label), DefaultsValue(keyLabel));
}

bool DictationShortcut::loadSticky(const UserDefaults &defaults)
{
    return defaults.boolValue(QString::fromLatin1(kStickyKey)).value_or(true);
}
