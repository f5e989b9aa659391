#pragma once
// What the cloud-AI consent sheet tells the person: what may be sent, who
// receives it and how it is protected, and the words of its two choices.
// Kept apart from the view so every place that asks shows the same text.
#include <QList>
#include <QString>
#include <QUrl>

namespace AIConsentCopy {

struct Row
{
    QString symbol;
    QString title;
    QString body;
    bool operator==(const Row &) const = default;
};

QString title();
QString message();
// What may be sent, who receives it, how it is protected; in that order.
QList<Row> rows();
QString footer();
QString policyLinkText();
QString notNowLabel();
QString allowLabel();
// The symbol of the sheet's header badge.
QString badgeSymbol();

// The privacy policy page of the web site at `webBase`: its address with
// "/privacy.html" added to the path, without query or fragment.
QUrl privacyPolicyAddress(const QUrl &webBase);

} // namespace AIConsentCopy
