#pragma once
// An open PDF's pages as the PDF window reads them: how many, the size of
// each, and a page drawn at a size. Built over Qt Pdf as the program's module
// "oru-pdf" (Module/PdfPagesModule.cpp), so Qt Pdf is loaded when a person
// first opens a PDF source, not at every launch. Only Qt and the standard
// library here: the module includes this and nothing else of the program.
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

class PdfPages
{
public:
    virtual ~PdfPages() = default;
    virtual int pageCount() const = 0;
    // In points; empty for a page out of range.
    virtual QSizeF pagePointSize(int index) const = 0;
    // Any thread, one page at a time.
    virtual QImage render(int index, const QSize &size) = 0;
};

// The document at `path`, loading the module on the first call; nullptr when
// the file is no PDF the library can read, or the module cannot be loaded.
std::unique_ptr<PdfPages> openPdfPages(const QString &path);

namespace PdfPagesModule {

inline constexpr const char *kName = "oru-pdf";
// extern "C" PdfPages *oru_pdf_open(const QString &path): the document, the
// caller's to delete, or nullptr when it cannot be read.
inline constexpr const char *kOpen = "oru_pdf_open";
using Open = PdfPages *(*)(const QString &path);

} // namespace PdfPagesModule
