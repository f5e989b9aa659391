#pragma once
// The text of documents that are zip packages of XML: Word, PowerPoint and
// Excel files and OpenDocument text, spreadsheets and presentations. The
// kind is decided by the members the package holds, never by its extension.
//
// Each member is read with an XML stream reader in one linear pass, so the
// work grows with the member's size and nothing else; a member larger than
// the cap is not read at all, and a package that takes longer than its time
// budget gives what was read by then. A crafted file in a linked folder
// therefore cannot stall indexing. Failures are absent results.
#include "oru/Context/DocumentText.h"
#include "oru/Platform/ZipReader.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>

namespace DocumentText {

struct PackageLimits
{
    // The largest member we decompress and parse.
    qint64 memberBytes = 33'554'432;   // 32 MiB
    // The wall time one package may take; counted from the start of the read.
    std::chrono::milliseconds time{5000};
};

// Output of a spreadsheet stops growing between sheets after this many
// characters; OpenDocument text keeps this many.
inline constexpr qint64 kPackageChars = 120'000;
// The most spaces one OpenDocument space element stands for.
inline constexpr qint64 kMaxSpaceRun = 1024;

std::optional<Parsed> readPackage(const QByteArray &bytes, const PackageLimits &limits = {});

std::optional<Parsed> readDocx(const MiniZip &zip, const PackageLimits &limits = {});
std::optional<Parsed> readPptx(const MiniZip &zip, const PackageLimits &limits = {});
std::optional<Parsed> readXlsx(const MiniZip &zip, const PackageLimits &limits = {});
std::optional<Parsed> readOpenDocument(const MiniZip &zip, const PackageLimits &limits = {});

// Entries in the order a file manager shows them: case-insensitive, runs of
// digits compared by value (slide2 before slide10).
QList<MiniZip::Entry> sortedByName(QList<MiniZip::Entry> entries);

// The spreadsheet count estimate `count × total ÷ read`, saturating instead
// of overflowing; `count` when nothing or everything was read.
qint64 scaledCount(qint64 count, qint64 read, qint64 total);

} // namespace DocumentText
