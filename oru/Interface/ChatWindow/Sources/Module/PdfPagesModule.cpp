// An open PDF's pages (PdfPages.h), built as the program's module "oru-pdf":
// only this file uses Qt Pdf.
#include "oru/Interface/ChatWindow/Sources/PdfPages.h"

#include <QPdfDocument>

namespace {

class QtPdfPages final : public PdfPages
{
public:
    QPdfDocument document;

    int pageCount() const override { return document.pageCount(); }
    QSizeF pagePointSize(int index) const override { return document.pagePointSize(index); }
    QImage render(int index, const QSize &size) override { return document.render(index, size); }
};

} // namespace

extern "C" __attribute__((visibility("default"))) PdfPages *oru_pdf_open(const QString &path)
{
    auto pages = std::make_unique<QtPdfPages>();
    if (pages->document.load(path) != QPdfDocument::Error::None)
        return nullptr;
    return pages.release();
}
