#include "oru/App/Verify/VerifyDownloadDesktop.h"

#include "oru/App/DesktopPrompts.h"
#include "oru/Interface/ChatWindow/Rows/SourceChips.h"

#include <QStandardPaths>

namespace {

std::shared_ptr<VerifyDownloadDesktop> &installedDesktop()
{
    static std::shared_ptr<VerifyDownloadDesktop> desktop;
    return desktop;
}

} // namespace

VerifyDownloadDesktop::~VerifyDownloadDesktop() = default;

std::shared_ptr<VerifyDownloadDesktop> VerifyDownloadDesktop::shared()
{
    if (!installedDesktop())
        installedDesktop() = std::make_shared<LiveVerifyDownloadDesktop>();
    return installedDesktop();
}

void VerifyDownloadDesktop::install(std::shared_ptr<VerifyDownloadDesktop> desktop)
{
    installedDesktop() = std::move(desktop);
}

void LiveVerifyDownloadDesktop::chooseFiles(std::function<void(std::optional<QList<QUrl>>)> done)
{
    // Not modal to the whole program, and never a nested event loop: the
    // dialog answers once, through its own signals, and goes when closed.
    DesktopPrompts::FileQuestion question;
    question.kind = DesktopPrompts::FileQuestion::Kind::openFiles;
    question.title = QStringLiteral("Choose Files");
    question.start = QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    DesktopPrompts::askForFiles(DesktopPrompts::frontWindow(), question, std::move(done));
}

void LiveVerifyDownloadDesktop::revealInFileManager(const QString &path)
{
    // The chat's source chips show files the same way (the file manager's
    // D-Bus interface, else the folder opens).
    LiveSourceDesktop().revealInFileManager(path);
}
