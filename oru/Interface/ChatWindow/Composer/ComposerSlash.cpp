/*
 * Decides when the slash popup shows and what a chosen skill does to the draft. It keeps no state:
 * everything is read from the view, whose draft and open-flag signals are merged into one changed
 * signal.
 */
#include "oru/Interface/ChatWindow/Composer/ComposerSlash.h"

#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitComposer.h"

ComposerSlash::ComposerSlash(ChatViewModel &view, QObject *parent) : QObject(parent), m_view(view)
{
    connect(&m_view, &ChatViewModel::draftChanged, this, &ComposerSlash::changed);
    connect(&m_view, &ChatViewModel::commandsOpenChanged, this, &ComposerSlash::changed);
}

std::optional<QString> ComposerSlash::typedFilter(const QString &draft)
{
    // The kit's ask field reads a typed command by the same rule.
    return kitCommandFilter(draft);
}

bool ComposerSlash::open() const
{
    return m_view.commandsOpen();
}

void ComposerSlash::setOpen(bool open)
{
    m_view.setCommandsOpen(open);
}

std::optional<QString> ComposerSlash::typedFilter() const
{
    return typedFilter(m_view.draft());
}

QVariant ComposerSlash::typedFilterValue() const
{
    // An invalid QVariant means no command is being typed, which differs from an empty filter.
    const auto filter = typedFilter();
    return filter ? QVariant(*filter) : QVariant();
}

QString ComposerSlash::buttonTint() const
{
    return open() ? QStringLiteral("kitAccent") : QStringLiteral("kitSecondaryLabel");
}

void ComposerSlash::toggle()
{
    setOpen(!open());
}

void ComposerSlash::insert(const QString &word)
{
    // Must be read before setDraft() changes the draft. With "/su" typed, choosing "sum" replaces
    // it and gives "/sum ".
    const bool replace = typedFilter().has_value();
    m_view.setDraft(slashCommandText(word, m_view.draft(), replace));
    setOpen(false);
}
