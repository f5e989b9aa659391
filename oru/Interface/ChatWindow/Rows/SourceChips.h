#pragma once
// The chips under an answer that name what it drew on, and opening them.
//
//  - Local sources (excerpts of files in linked folders): one chip each, with
//    a symbol by kind, "path · p. 3" or "path · 1:05" and a help text;
//    opening finds the linked folder by the SHA-256 of its bookmark, resolves
//    it, and opens or shows the file only when it really lies inside that
//    folder (symbolic links resolved first: a link that leads out is refused).
//  - Web sources: one link chip per source whose address parses, labelled
//    with its number and host; only http and https addresses are ever opened
//    (the addresses come from the service).
//  - Source pictures: the first four sources that carry a picture address.
//
// What opening asks of the desktop goes through SourceDesktop, so tests can
// record it; the live one uses the desktop's default handlers and the file
// manager's D-Bus interface, never a shell.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

struct OruLocalSource;
struct OruSource;
class ModelContext;

struct LocalSourceChip
{
    QString key;    // the source's identity text
    QString symbol; // "waveform", "doc.richtext" or "doc.text"
    QString title;  // relative path, then " · " and the page or time label
    std::optional<QString> relation;
    QString help;
    bool operator==(const LocalSourceChip &) const = default;
};

struct WebSourceChip
{
    qint64 n = 0;
    QUrl url;
    QString label; // "3 · example.com", or "3 · source" without a host
    bool operator==(const WebSourceChip &) const = default;
};

struct SourcePicture
{
    qint64 n = 0;
    QUrl image;
    // The page the picture links to; empty when the address does not parse
    // (the pair then shows nothing but still takes its place among the four).
    QUrl page;
    bool operator==(const SourcePicture &) const = default;
};

namespace SourceChips {

inline constexpr int kMaxSourcePictures = 4;

LocalSourceChip localChip(const OruLocalSource &source);
QString localHelp(const OruLocalSource &source);
// None when the address does not parse.
std::optional<WebSourceChip> webChip(const OruSource &source);
QList<WebSourceChip> webChips(const QList<OruSource> &sources);
QList<SourcePicture> pictures(const QList<OruSource> &sources);

// An address as the service wrote it, strictly parsed; none when it does not
// parse or is empty.
std::optional<QUrl> parseAddress(const QString &text);
// Only http and https addresses leave the program.
bool isWebAddress(const QUrl &url);

// The key a linked folder is known by in sources: lower-case hexadecimal
// SHA-256 of its bookmark data.
QString connectionKey(const QByteArray &bookmark);

// The file a local source names inside a linked folder whose resolved path
// is `folderPath`: the folder with the relative path appended, cleaned; none
// when it climbs out of the folder (also through a symbolic link) or nothing
// exists there.
std::optional<QString> fileInsideFolder(const QString &folderPath, const QString &relativePath);

} // namespace SourceChips

// What opening a source asks of the desktop.
class SourceDesktop
{
public:
    virtual ~SourceDesktop();
    // Shows the file selected in the file manager (or opens its folder).
    virtual void revealInFileManager(const QString &path) = 0;
    // Opens a PDF document showing `page`; false when the file is not a PDF
    // that can be opened.
    virtual bool openPDFAtPage(const QString &path, qint64 page) = 0;
    // Plays an audio or video file from `seconds`.
    virtual void openMediaAtTime(const QString &path, double seconds) = 0;
    // Opens a web address with the default browser.
    virtual void openWebAddress(const QUrl &url) = 0;

    // The installed instance; without one the desktop's own (made on first use).
    static SourceDesktop &shared();
    // Makes `desktop` the shared instance (not owned); nullptr restores the live one.
    static void install(SourceDesktop *desktop);
};

class SourceViewerWindows;

class LiveSourceDesktop : public SourceDesktop
{
public:
    LiveSourceDesktop();
    ~LiveSourceDesktop() override;
    void revealInFileManager(const QString &path) override;
    bool openPDFAtPage(const QString &path, qint64 page) override;
    void openMediaAtTime(const QString &path, double seconds) override;
    void openWebAddress(const QUrl &url) override;

private:
    // PDFs and media open in the app's own viewer windows.
    std::unique_ptr<SourceViewerWindows> m_viewers;
};

// Finds and opens a local source through the linked folders of `context`
// (oldest first; a failed fetch counts as none). True when the file was
// opened or shown; false when it could not be reached.
bool openLocalSource(const OruLocalSource &source, ModelContext *context, SourceDesktop &desktop);
// Opens a web source's page; false (and nothing opened) for an address that
// does not parse or is not http or https.
bool openWebSource(const QString &address, SourceDesktop &desktop);
