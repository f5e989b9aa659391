#include "oru/Screen/Live/AtspiRoles.h"

#include <QDBusArgument>

namespace AtspiRoles {

std::optional<States> statesFrom(const QVariant &value)
{
    QList<quint32> words;
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::ArrayType)
            return std::nullopt;
        argument >> words;
    } else if (value.canConvert<QList<quint32>>()) {
        words = value.value<QList<quint32>>();
    } else {
        return std::nullopt;
    }
    if (words.size() != 2)
        return std::nullopt;
    return States{quint64(words[0]) | (quint64(words[1]) << 32)};
}

QString axRole(quint32 role, const States &states)
{
    const auto ax = [](const char *text) { return QString::fromLatin1(text); };
    switch (role) {
    case pushButton:
    case pushButtonMenu:
        return ax("AXButton");
    case toggleButton:
    case checkBox:
        return ax("AXCheckBox");
    case radioButton:
    case pageTab:
        return ax("AXRadioButton");
    case checkMenuItem:
    case radioMenuItem:
    case menuItem:
        return ax("AXMenuItem");
    case menu:
    case popupMenu:
        return ax("AXMenu");
    case menuBar:
        return ax("AXMenuBar");
    case text:
        return states.has(multiLine) && !states.has(singleLine) ? ax("AXTextArea") : ax("AXTextField");
    case entry:
    case passwordText:
    case spinButton:
        return ax("AXTextField");
    case comboBox:
        return states.has(editable) ? ax("AXComboBox") : ax("AXPopUpButton");
    case label:
    case staticText:
    case paragraph:
        return ax("AXStaticText");
    case heading:
        return ax("AXHeading");
    case link:
        return ax("AXLink");
    case image:
    case icon:
        return ax("AXImage");
    case list:
    case listBox:
        return ax("AXList");
    case table:
        return ax("AXTable");
    case tree:
    case treeTable:
        return ax("AXOutline");
    case tableRow:
    case treeItem:
        return ax("AXRow");
    case tableCell:
        return ax("AXCell");
    case scrollPane:
        return ax("AXScrollArea");
    case scrollBar:
        return ax("AXScrollBar");
    case slider:
        return ax("AXSlider");
    case progressBar:
        return ax("AXProgressIndicator");
    case frame:
    case window:
    case dialog:
    case alert:
        return ax("AXWindow");
    case application:
        return ax("AXApplication");
    case documentWeb:
    case documentFrame:
        return ax("AXWebArea");
    case pageTabList:
        return ax("AXTabGroup");
    case toolBar:
        return ax("AXToolbar");
    case invalid:
    case unknown:
        return ax("AXUnknown");
    default:
        return ax("AXGroup");
    }
}

std::optional<QString> axSubrole(quint32 role)
{
    if (role == passwordText)
        return QStringLiteral("AXSecureTextField");
    if (role == dialog || role == alert)
        return QStringLiteral("AXDialog");
    return std::nullopt;
}

ValueSource valueSource(quint32 role)
{
    switch (role) {
    case label:
    case staticText:
    case heading:
    case paragraph:
        return ValueSource::name;
    case text:
    case entry:
    case comboBox:
        return ValueSource::text;
    case slider:
    case spinButton:
    case scrollBar:
    case progressBar:
        return ValueSource::number;
    case checkBox:
    case toggleButton:
    case radioButton:
        return ValueSource::checked;
    default:
        return ValueSource::none; // password entries above all: never read
    }
}

bool nameIsText(quint32 role)
{
    return valueSource(role) == ValueSource::name;
}

bool isWindow(quint32 role)
{
    return role == frame || role == window || role == dialog || role == alert;
}

bool isRow(quint32 role)
{
    return role == tableRow || role == treeItem || role == listItem;
}

QString axAction(const QString &busAction)
{
    if (pressRank(busAction))
        return QStringLiteral("AXPress");
    const QString lower = busAction.toLower();
    if (lower == QLatin1String("increase") || lower == QLatin1String("increment"))
        return QStringLiteral("AXIncrement");
    if (lower == QLatin1String("decrease") || lower == QLatin1String("decrement"))
        return QStringLiteral("AXDecrement");
    if (lower == QLatin1String("showmenu"))
        return QStringLiteral("AXShowMenu");
    return busAction;
}

std::optional<int> pressRank(const QString &busAction)
{
    static const char *const kPresses[] = {"press", "click", "activate", "toggle", "jump", "open"};
    const QString lower = busAction.toLower();
    for (int rank = 0; rank < int(std::size(kPresses)); ++rank)
        if (lower == QLatin1String(kPresses[rank]))
            return rank;
    return std::nullopt;
}

} // namespace AtspiRoles
