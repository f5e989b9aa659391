/*
 * Backs one code block: it trims and lower-cases the fence's language label, supplies the code
 * text and runs the Copy confirmation. The text comes from a model row when one is set and from a
 * stored string otherwise, and copying and the accessible name both go through the same getter.
 * Setters return early on an unchanged value, so the change signals follow real changes.
 */
#include "oru/Interface/Answer/OruCodeBlock.h"

#include "oru/Interface/Answer/AnswerPlatform.h"

#include <QPointer>

QString codeLanguageLabel(const std::optional<QString> &info)
{
    if (!info)
        return QStringLiteral("code");
    // The range from b to e shrinks from both ends: " Swift" plus a tab gives b = 1 and e = 6,
    // hence "swift".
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

OruCodeBlockModel::OruCodeBlockModel(QObject *parent) : QObject(parent)
{
    QAccessible::installActivationObserver(this);
}

OruCodeBlockModel::~OruCodeBlockModel()
{
    // Qt keeps a plain pointer to the observer, so it must be taken off the list before the object
    // goes.
    QAccessible::removeActivationObserver(this);
}

QString OruCodeBlockModel::code() const
{
    if (!m_rows)
        return m_code;
    // Role numbers differ between models, so the role is looked up by its name. A missing role or
    // an invalid index gives an empty string, not m_code.
    const int role = m_rows->roleNames().key(QByteArrayLiteral("code"), -1);
    const QModelIndex at = m_rows->index(m_row, 0);
    return at.isValid() && role >= 0 ? m_rows->data(at, role).toString() : QString();
}

void OruCodeBlockModel::setCode(const QString &code)
{
    if (code == m_code)
        return;
    m_code = code;
    emit codeChanged();
    // With rows set, code() ignores m_code, so the accessible name has not changed.
    if (!m_rows)
        emit accessibleNameChanged();
}

void OruCodeBlockModel::setRows(QAbstractItemModel *rows)
{
    if (rows == m_rows)
        return;
    // Without this, the former model's changes would still be announced here.
    disconnect(m_rowsChanges);
    m_rows = rows;
    if (rows) {
        m_rowsChanges = connect(rows, &QAbstractItemModel::dataChanged, this,
                                [this](const QModelIndex &first, const QModelIndex &last) {
                                    if (m_row >= first.row() && m_row <= last.row() && QAccessible::isActive())
                                        emit accessibleNameChanged();
                                });
    }
    emit sourceChanged();
    emit accessibleNameChanged();
}

void OruCodeBlockModel::setRow(int row)
{
    if (row == m_row)
        return;
    m_row = row;
    emit sourceChanged();
    emit accessibleNameChanged();
}

void OruCodeBlockModel::accessibilityActiveChanged(bool active)
{
    // Row changes made while no assistive technology listened were not announced; this makes the
    // name be read afresh.
    if (active)
        emit accessibleNameChanged();
}

void OruCodeBlockModel::setInfo(const QVariant &info)
{
    // No info at all is kept apart from an empty string, although both are labelled "code".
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
    AnswerPlatform::shared().copyPlainText(code());
    setCopied(true);
    // The delayed reset checks this pointer, so it does nothing once the block is gone.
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
