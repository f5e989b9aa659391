/*
 * Looks up the PDF module's opener by name, calls it, and takes ownership of the document it
 * returns.
 */
#include "oru/Interface/ChatWindow/Sources/PdfPages.h"

#include "oru/Platform/ProgramModule.h"

std::unique_ptr<PdfPages> openPdfPages(const QString &path)
{
    const auto open =
        reinterpret_cast<PdfPagesModule::Open>(ProgramModule::entry(PdfPagesModule::kName, PdfPagesModule::kOpen));
    if (!open)
        return nullptr;
    return std::unique_ptr<PdfPages>(open(path));
}
