#pragma once
// The pages of the errand guide: one per section of the onboarding copy,
// then "Show me" (errands of the feed) and "Try one" (example asks the person
// can put into the chat composer). Pure values.
#include "OruMac/Onboarding/LearnCopy.h"

#include <QList>
#include <QString>
#include <QStringList>

struct ErrandGuidePage
{
    enum class Kind { copy, showMe, tryOne };

    Kind kind = Kind::copy;
    QString title;
    // The paragraphs of a copy page.
    QStringList texts;
    // The example asks of the "Try one" page.
    QStringList examples;

    bool operator==(const ErrandGuidePage &) const = default;

    // `verb` is the pointer action the pages name ("Click" here); `examples`
    // the asks offered on the "Try one" page.
    static QList<ErrandGuidePage> pages(const LearnCopy &copy, const QString &verb, const QStringList &examples);
};
