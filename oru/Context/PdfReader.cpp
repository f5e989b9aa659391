#include "oru/Context/PdfReader.h"
#include "oru/Platform/Graphemes.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <QRegularExpression>
#include <QStringList>

#include <limits>
#include <memory>
#include <mutex>

namespace DocumentText {
namespace {

// Information values longer than this are cut: a title is shown in one line.
constexpr qsizetype kInfoChars = 500;
// Only so many keywords go into the information lines.
constexpr qsizetype kKeywords = 20;

QString fromUstring(const poppler::ustring &text)
{
    const poppler::byte_array utf8 = text.to_utf8();
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The library reports damaged files on the standard error stream; a broken
// file is an ordinary outcome here, its failure hint says enough.
void quietLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string &, void *) {}, nullptr); });
}

std::optional<QString> infoValue(const poppler::document &document, const char *key)
{
    const QString value = fromUstring(document.info_key(key)).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return Graphemes::prefix(value, kInfoChars);
}

} // namespace

std::optional<Parsed> readPdf(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    quietLibraryOnce();
    // The document reads from `bytes` without copying; both live to the end.
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document || document->is_locked())
        return std::nullopt;

    Parsed parsed;
    QStringList texts;
    const int count = document->pages();
    for (int index = 0; index < count; ++index) {
        const std::unique_ptr<poppler::page> page(document->create_page(index));
        if (!page)
            continue;
        const QString text = fromUstring(page->text()).trimmed();
        if (text.isEmpty())
            continue;
        parsed.pages.append(Page{index + 1, text});
        texts.append(text);
    }
    parsed.text = texts.join(QStringLiteral("\n\n")).trimmed();
    if (parsed.text.isEmpty())
        return std::nullopt;
    parsed.totalChars = Graphemes::count(parsed.text);

    parsed.title = infoValue(*document, "Title");
    QStringList lines;
    if (const auto author = infoValue(*document, "Author"))
        lines.append(QStringLiteral("Author: ") + *author);
    if (const auto subject = infoValue(*document, "Subject"))
        lines.append(QStringLiteral("Subject: ") + *subject);
    // The file keeps its keywords as one string; commas or semicolons part them.
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList keywords;
    for (const QString &keyword : fromUstring(document->info_key("Keywords")).split(separators)) {
        if (!keyword.trimmed().isEmpty())
            keywords.append(keyword.trimmed());
    }
    const QString keywordLine = keywords.mid(0, kKeywords).join(QStringLiteral(", "));
    if (!keywordLine.isEmpty())
        lines.append(QStringLiteral("Keywords: ") + keywordLine);
    parsed.metadata = lines.join(QLatin1Char('\n'));
    return parsed;
}

} // namespace DocumentText
