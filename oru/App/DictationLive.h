#pragma once
// Dictation as the running program has it: the one controller of dictation
// into other programs with its live parts (the microphone, the service's or
// the local model's transcription, the accessibility bus, the X clipboard
// and keyboard), and the in-app dictation of the ask fields. Installs what
// the chat window, the status menu and the composer reach it through.
#include "oru/Dictation/DictationController.h"

#include <QObject>

#include <memory>
#include <mutex>

class AtspiBus;
class DictationFileCleanup;
class UserDefaults;

class DictationLive : public QObject
{
    Q_OBJECT
public:
    explicit DictationLive(UserDefaults &defaults, QObject *parent = nullptr);
    ~DictationLive() override;

    DictationController *controller() const { return m_controller.get(); }

    // Has the status menu, the chat window and the ask fields use it.
    void install();
    void uninstall();

    // Another start of the program asked to start or stop a dictation
    // ("oru --dictate", bound to a desktop shortcut where keys cannot be grabbed).
    void dictateFromDesktop();

private:
    struct Bus
    {
        std::mutex lock;
        std::shared_ptr<const AtspiBus> bus;
        bool gone = false;
    };
    std::shared_ptr<Bus> m_bus;
    std::unique_ptr<DictationController> m_controller;
    std::shared_ptr<DictationFileCleanup> m_fieldFiles;
};
