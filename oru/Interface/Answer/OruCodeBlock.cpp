#include "oru/Interface/Answer/OruCodeBlock.h"

#include "oru/Interface/Answer/AnswerPlatform.h"

#include <QPointer>

QString codeLanguageLabel(const std::optional<QString> &info)
{
    if (!info)
        return QStringLiteral("code");
    qsizetype b = 0;
    qsizetype e = info->size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(info->at(b)))
        ++b;
    while (e > b && blank(info->at(e - 1)))
        --e;
    if (b == e)
        return QStringLiteral("code");
    return info->mid(b, e - b).toLower();
}

void OruCodeBlockModel::setCode(const QString &code)
{
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
}

void OruCodeBlockModel::setInfo(const QVariant &info)
{
    if (!info.isValid() || info.isNull())
        setInfoText(std::nullopt);
    else
        setInfoText(info.toString());
}

void OruCodeBlockModel::setInfoText(const std::optional<QString> &info)
{
    if (info == m_info)
        return;
    m_info = info;
    emit infoChanged();
}

QString OruCodeBlockModel::copyTitle() const
{
    return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
}

QString OruCodeBlockModel::copySymbol() const
{
    return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
}

QString OruCodeBlockModel::copyInk() const
{
    return m_copied ? QStringLiteral("accent") : QStringLiteral("inkMuted");
}

void OruCodeBlockModel::copy()
{
    AnswerPlatform::shared().copyPlainText(m_code);
    setCopied(true);
    QPointer<OruCodeBlockModel> self(this);
    AnswerPlatform::shared().after(kCopiedMs, this, [self] {
        if (self)
            self->setCopied(false);
    });
}

void OruCodeBlockModel::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    emit copiedChanged();
}
