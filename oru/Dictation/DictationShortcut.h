#pragma once
// One global shortcut: a key, the modifiers held with it, and the label the
// key is shown by. The key is an X key symbol (the key as the keyboard
// layout names it), which is what the desktop grabs and reports.
//
// Modifiers are kept as one mask with these bits: Shift 0x20000, Control
// 0x40000, Alt 0x80000 and Super 0x100000. Lock keys (Caps Lock, Num Lock)
// never take part. A shortcut must hold Control or Alt, so ordinary typing
// never starts anything.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <variant>

class UserDefaults;

struct DictationShortcut
{
    static constexpr std::uint64_t kShift = 0x20000;
    static constexpr std::uint64_t kControl = 0x40000;
    static constexpr std::uint64_t kAlt = 0x80000;
    static constexpr std::uint64_t kSuper = 0x100000;
    static constexpr std::uint64_t kMask = 0x1E0000;
    static constexpr std::uint32_t kEscape = 0xff1b;

    std::uint16_t keyCode = 0x64; // "d"
    std::uint64_t modifiers = kControl | kAlt;
    QString keyLabel = QStringLiteral("D");

    bool operator==(const DictationShortcut &) const = default;

    // The refusals of a captured key, each with its sentence.
    enum class ValidationError { needsSafeModifier, unsupportedKey };
    static QString message(ValidationError error);

    // The names of the held modifiers in the order Control, Alt, Shift, Super.
    static QStringList modifierNames(std::uint64_t mask);
    static std::uint64_t normalizedModifiers(std::uint64_t flags) { return flags & kMask; }
    // "Ctrl+Alt+D": the modifier names and the key label joined with "+".
    QString displayText() const;

    // The label of a pressed key: the special keys by name, else the one
    // character it types, upper-cased; none for keys that type nothing or
    // several characters.
    static std::optional<QString> keyLabelFor(std::uint32_t keySym, const QString &typed);
    // The label of a stored key: the special keys, letters and digits, else "Key N".
    static QString keyLabelFor(std::uint16_t keyCode);

    // A key pressed while a shortcut is being recorded: the shortcut it
    // makes, or why it cannot be one. Escape is the caller's to handle first.
    static std::variant<DictationShortcut, ValidationError> fromKeyPress(std::uint32_t keySym, std::uint64_t flags,
                                                                         const QString &typed);

    // The stored settings of one shortcut.
    struct Keys
    {
        const char *keyCode;
        const char *modifiers;
        const char *label;
    };
    static Keys dictationKeys();
    static Keys speakKeys();
    static DictationShortcut dictationDefault();
    static DictationShortcut speakDefault();

    static DictationShortcut load(const UserDefaults &defaults, Keys keys = dictationKeys(),
                                  const DictationShortcut &fallback = dictationDefault());
    void save(UserDefaults &defaults, Keys keys = dictationKeys()) const;
    // Press once to start and again to stop (true, the default), or hold while speaking.
    static bool loadSticky(const UserDefaults &defaults);
    static constexpr const char *kStickyKey = "oru-dictation-sticky";
};
