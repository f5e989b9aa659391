#include "oru/App/Verify/VerifyDownloadDesktop.h"

#include "oru/Interface/ChatWindow/Rows/SourceChips.h"

#include <QFileDialog>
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
    // panel answers through its signals and deletes itself when closed.
    auto *panel = new QFileDialog(nullptr, QStringLiteral("Choose Files"),
                                  QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFiles);
    auto answer = std::make_shared<std::function<void(std::optional<QList<QUrl>>)>>(std::move(done));
    QObject::connect(panel, &QFileDialog::urlsSelected, panel, [answer](const QList<QUrl> &urls) {
        if (auto call = std::exchange(*answer, nullptr))
            call(urls);
    });
    QObject::connect(panel, &QDialog::finished, panel, [answer](int) {
        if (auto call = std::exchange(*answer, nullptr))
            call(std::nullopt);
    });
    panel->open();
}

void LiveVerifyDownloadDesktop::revealInFileManager(const QString &path)
{
    // The chat's source chips show files the same way (the file manager's
    // D-Bus interface, else the folder opens).
    LiveSourceDesktop().revealInFileManager(path);
}
