/*
 * Turns a shortcut into the text shown for it, and a key's code into its label.
 */
#include "oru/Speech/Selection/KeyShortcut.h"

QString KeyShortcut::displayText() const
{
    QString text;
    if (modifiers & kControl)
        text += QStringLiteral("Ctrl+");
    if (modifiers & kAlt)
        text += QStringLiteral("Alt+");
    if (modifiers & kShift)
        text += QStringLiteral("Shift+");
    if (modifiers & kSuper)
        text += QStringLiteral("Super+");
    return text + keyLabel;
}

QString KeyShortcut::labelFor(quint16 keyCode)
{
    // Printable keys have the keysym of their Latin-1 character.
    if (keyCode == 0x20)
        return QStringLiteral("Space");
    if (keyCode > 0x20 && keyCode < 0x7f)
        return QString(QChar(keyCode)).toUpper();
    if (keyCode >= 0xa0 && keyCode <= 0xff)
        return QString(QChar(keyCode)).toUpper();
    // F1 is 0xffbe and the function keys follow it.
    if (keyCode >= 0xffbe && keyCode <= 0xffe0)
        return QStringLiteral("F") + QString::number(keyCode - 0xffbe + 1);
    // Any other key is labelled by its code in hexadecimal: 0xff0d becomes "Key 0xff0d".
    return QStringLiteral("Key 0x") + QString::number(keyCode, 16);
}
