#include "oru/Interface/Answer/AnswerFontWarmup.h"

#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/MarkdownTableCells.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTextDocument>

#include <memory>

namespace AnswerFontWarmup {

namespace {

// What decides the fonts an answer's text is drawn in.
QString lookKey(const MarkdownAnswerModel &model)
{
    return QStringLiteral("%1|%2|%3")
        .arg(int(model.systemFace()))
        .arg(model.bodySize(), 0, 'g', 6)
        .arg(model.textScale(), 0, 'g', 6);
}

// The looks warmed or being warmed on the interface thread.
QSet<QString> &looksWarmed()
{
    static QSet<QString> looks;
    return looks;
}

// Lays the sample's texts out one per step, then goes.
class Warmer : public QObject
{
public:
    // Kept by the application until it has run (or the program ends).
    explicit Warmer(const MarkdownAnswerModel &look)
        : QObject(QCoreApplication::instance())
        , m_model(std::make_unique<MarkdownAnswerModel>())
        , m_origin(&look)
        , m_look(lookKey(look))
    {
        m_model->setSystemFace(look.systemFace());
        m_model->setBodySize(look.bodySize());
        m_model->setTextScale(look.textScale());
    }

    void next()
    {
        QPointer<Warmer> self(this);
        AnswerPlatform::shared().after(kStepDelayMs, this, [self] {
            if (self)
                self->step();
        });
    }

private:
    void step()
    {
        // Once the text of the answer it was started for has begun to come
        // (shown, or held until the answer's next refresh), the warm-up is
        // over: its turns would now come between the arriving parts and the
        // answer's own refreshes. The look is warmed again, from where the
        // font cache stands, for the next answer that waits.
        if (m_origin && m_origin->answerBegun()) {
            looksWarmed().remove(m_look);
            deleteLater();
            return;
        }
        if (m_at < m_texts.size()) {
            layOut(m_texts[m_at++]);
            next();
            return;
        }
        // The sample is given a part at a time, each in a turn of its own:
        // the text before the first table, then each table in turn. A
        // table measures its cells in their fonts as it arrives, which makes
        // those fonts in that turn: the plain table comes first, so that the
        // styled one after it makes only the fonts of its styles.
        const QString all = sample();
        if (m_given >= all.size()) {
            deleteLater();
            return;
        }
        const qsizetype table = all.indexOf(QLatin1String("\n\n|"), m_given);
        m_given = table < 0 ? all.size() : table + 2;
        m_model->setProse(all.left(m_given));
        // The rows before the new part are those laid out already.
        m_texts.append(textsOf(*m_model).mid(m_texts.size()));
        next();
    }

    qsizetype m_given = 0;
    std::unique_ptr<MarkdownAnswerModel> m_model;
    QPointer<const MarkdownAnswerModel> m_origin;
    QString m_look;
    QList<Text> m_texts;
    qsizetype m_at = 0;
};

} // namespace

QString sample()
{
    // Each paragraph brings one style more than those before it.
    return QStringLiteral(
        "Plain words, 0123456789: “quoted”, dashed — and so on.\n\n"
        "Words with **strong emphasis** in them.\n\n"
        "Words with *emphasis* in them.\n\n"
        "Words with ***strong emphasis*** in them.\n\n"
        "Words with `inline code` in them.\n\n"
        "Words with ~~struck text~~ and a [link](https://example.com).\n\n"
        "# A first heading\n\n"
        "# A first heading with **strong** words\n\n"
        "## A second heading\n\n"
        "## A second heading with **strong** words\n\n"
        "### A third heading\n\n"
        "### A third heading with **strong** words\n\n"
        "#### A fourth heading\n\n"
        "##### A fifth heading\n\n"
        "###### A sixth heading\n\n"
        "- A bullet with *emphasis*\n"
        "  - A nested bullet\n\n"
        "1. A numbered item with `code`\n"
        "2. Another one\n\n"
        "- [ ] A task left open\n"
        "- [x] A task done\n\n"
        "> A quoted line with *emphasis* and **strength**.\n\n"
        "```python\n"
        "# A comment\n"
        "def answer(value: int) -> str:\n"
        "    return \"text\" + str(value * 42)\n"
        "```\n\n"
        "| Name | Value |\n"
        "|---|---|\n"
        "| plain | 12 |\n\n"
        "| Name | Value | Note |\n"
        "|---|:---:|---:|\n"
        "| A **strong** cell | `code` | *emphasis* |\n"
        "| plain | 12 | fine |\n");
}

QList<Text> textsOf(const MarkdownAnswerModel &model)
{
    QList<Text> texts;
    const QVariantMap look = model.look();
    const QList<MarkdownBlock> &blocks = model.blocks();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const auto marker = model.data(index, MarkdownAnswerModel::MarkerRole).value<MarkdownListMarker>();
        if (!marker.kind.isEmpty() && !marker.text.isEmpty())
            texts.append({marker.font, marker.text, false});
        switch (blocks[row].kind) {
        case MarkdownBlock::Kind::heading:
        case MarkdownBlock::Kind::paragraph:
        case MarkdownBlock::Kind::html:
            texts.append({model.data(index, MarkdownAnswerModel::FontRole).value<QFont>(),
                          model.data(index, MarkdownAnswerModel::RichTextRole).toString(), true});
            break;
        case MarkdownBlock::Kind::codeBlock: {
            texts.append({look.value(QStringLiteral("codeFont")).value<QFont>(),
                          model.data(index, MarkdownAnswerModel::CodeHtmlRole).toString(), true});
            // The header's language and its button's title.
            const QString info = model.data(index, MarkdownAnswerModel::CodeInfoRole).toString();
            texts.append({look.value(QStringLiteral("codeHeaderFont")).value<QFont>(),
                          info + QStringLiteral(" Copy Copied"), false});
            break;
        }
        case MarkdownBlock::Kind::table: {
            auto *cells = model.data(index, MarkdownAnswerModel::TableRole).value<MarkdownTableCells *>();
            if (!cells)
                break;
            for (int at = 0; at < cells->rowCount(); ++at) {
                const QModelIndex cell = cells->index(at);
                texts.append({cells->data(cell, MarkdownTableCells::FontRole).value<QFont>(),
                              cells->data(cell, MarkdownTableCells::HtmlRole).toString(), true});
            }
            break;
        }
        case MarkdownBlock::Kind::image:
        case MarkdownBlock::Kind::thematicBreak:
            break;
        }
    }
    return texts;
}

void layOut(const Text &text)
{
    QTextDocument document;
    document.setDefaultFont(text.font);
    document.setTextWidth(640);
    if (text.rich)
        document.setHtml(text.text);
    else
        document.setPlainText(text.text);
    (void)document.documentLayout()->documentSize();
}

void warmFor(const MarkdownAnswerModel &model)
{
    if (!looksWarmed().contains(lookKey(model))) {
        looksWarmed().insert(lookKey(model));
        (new Warmer(model))->next();
    }
}

bool warmedFor(const MarkdownAnswerModel &model)
{
    return looksWarmed().contains(lookKey(model));
}

} // namespace AnswerFontWarmup
