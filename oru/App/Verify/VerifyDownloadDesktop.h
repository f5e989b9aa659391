#pragma once
// What the Verify Download window asks of the desktop: a file panel for
// choosing the release's files, and showing the checked package in the file
// manager. The live desktop opens real windows; tests install a recorder.
// Main thread only.
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class VerifyDownloadDesktop
{
public:
    virtual ~VerifyDownloadDesktop();
    // Shows a panel for several files of any type; `done` gets the chosen
    // files, or nothing when the panel was cancelled or failed. Called once.
    virtual void chooseFiles(std::function<void(std::optional<QList<QUrl>>)> done) = 0;
    // Shows the file selected in the file manager (or opens its folder).
    virtual void revealInFileManager(const QString &path) = 0;

    // The installed desktop; the live one when none is installed.
    static std::shared_ptr<VerifyDownloadDesktop> shared();
    // nullptr restores the live desktop.
    static void install(std::shared_ptr<VerifyDownloadDesktop> desktop);
};

class LiveVerifyDownloadDesktop : public VerifyDownloadDesktop
{
public:
    void chooseFiles(std::function<void(std::optional<QList<QUrl>>)> done) override;
    void revealInFileManager(const QString &path) override;
};
