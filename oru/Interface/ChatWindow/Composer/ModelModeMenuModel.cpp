/*
 * Turns the view's stored raw mode into the label, symbol, tint and rows of the mode menu, and
 * writes a chosen row back to the view. Nothing is cached here: each read goes through current(),
 * which asks the view again, so changed() only tells the bindings to read anew. choose() emits
 * nothing itself; the signal arrives from the view's own change or from the settings observer.
 */
#include "oru/Interface/ChatWindow/Composer/ModelModeMenuModel.h"

#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/UserDefaults.h"

QString modelModeTitle(OruModelMode mode)
{
    // Auto leaves the switch and shares the final return with any value outside the three cases,
    // so there is text for every input. The symbol and help functions below follow the same
    // pattern.
    switch (mode) {
    case OruModelMode::Fast: return QStringLiteral("Fast");
    case OruModelMode::Auto: break;
    case OruModelMode::Max: return QStringLiteral("Max");
    }
    return QStringLiteral("Auto");
}

QString modelModeSymbol(OruModelMode mode)
{
    switch (mode) {
    case OruModelMode::Fast: return QStringLiteral("hare");
    case OruModelMode::Auto: break;
    case OruModelMode::Max: return QStringLiteral("sparkles");
    }
    return QStringLiteral("wand.and.stars");
}

QString modelModeHelp(OruModelMode mode)
{
    switch (mode) {
    case OruModelMode::Fast: return QStringLiteral("Quickest answers on the everyday model.");
    case OruModelMode::Auto: break;
    case OruModelMode::Max: return QStringLiteral("The strongest model for every answer. Costs more.");
    }
    return QStringLiteral("Oru picks the right model for each question.");
}

ModelModeMenuModel::ModelModeMenuModel(ChatViewModel &view, QObject *parent) : QObject(parent), m_view(view)
{
    connect(&m_view, &ChatViewModel::modelModeRawChanged, this, &ModelModeMenuModel::changed);
    // The setting is shared by every window: a choice made in another one shows here too.
    UserDefaults::standard().observe(QString::fromLatin1(kOruModelModeKey), this, [this] { emit changed(); });
}

OruModelMode ModelModeMenuModel::current() const
{
    return oruModelModeFromRaw(m_view.modelModeRaw()).value_or(OruModelMode::Auto);
}

QString ModelModeMenuModel::tint() const
{
    return current() == OruModelMode::Auto ? QStringLiteral("inkMuted") : QStringLiteral("accent");
}

QVariantList ModelModeMenuModel::items() const
{
    QVariantList out;
    const OruModelMode chosen = current();
    for (OruModelMode mode : allOruModelModes()) {
        const bool checked = mode == chosen;
        // "raw" is the string that choose() takes back. The chosen row trades its own symbol for
        // the checkmark: with Max chosen its row carries "checkmark", while symbol() still gives
        // "sparkles".
        out.append(QVariantMap{{QStringLiteral("raw"), toRaw(mode)},
                               {QStringLiteral("title"), modelModeTitle(mode)},
                               {QStringLiteral("symbol"), checked ? QStringLiteral("checkmark") : modelModeSymbol(mode)},
                               {QStringLiteral("help"), modelModeHelp(mode)},
                               {QStringLiteral("checked"), checked}});
    }
    return out;
}

void ModelModeMenuModel::choose(const QString &raw)
{
    if (const auto mode = oruModelModeFromRaw(raw))
        m_view.setModelModeRaw(toRaw(*mode));
}
