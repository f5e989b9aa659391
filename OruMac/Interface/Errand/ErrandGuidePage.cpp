#include "OruMac/Interface/Errand/ErrandGuidePage.h"

QList<ErrandGuidePage> ErrandGuidePage::pages(const LearnCopy &copy, const QString &verb, const QStringList &examples)
{
    // The copy already names the pointer action through its own placeholder;
    // the verb stays part of the page builder's contract for the full guide.
    Q_UNUSED(verb);
    QList<ErrandGuidePage> built;
    for (const LearnCopy::Section &section : copy.sections())
        built.append(ErrandGuidePage{Kind::copy, section.title, section.texts, {}});
    built.append(ErrandGuidePage{Kind::showMe, QStringLiteral("Show me"), {}, {}});
    built.append(ErrandGuidePage{Kind::tryOne, QStringLiteral("Try one"), {}, examples});
    return built;
}
