#pragma once
// The X clipboard (the CLIPBOARD selection) read and written without a
// toolkit, over connections of our own to the X server, so it works from
// any thread and whatever platform the interface runs on.
//
// On X the clipboard's contents live with the program that owns the
// selection. Writing it therefore means owning the selection and answering
// every program that asks for it, which a thread of ours does until another
// program takes the selection over. Giving the old contents back means
// serving the saved copy the same way; an empty snapshot gives the
// selection up, so the clipboard is empty again.
//
// Only the plain forms are carried: data that needs the incremental
// transfer (more than the server takes in one request) is not read and not
// served.
#include "oru/Dictation/DictationInserter.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class X11Clipboard final : public DictationClipboard
{
public:
    // `display`: the X display's name, empty for $DISPLAY.
    explicit X11Clipboard(QString display = {});
    ~X11Clipboard() override;

    ClipboardSnapshot capture() override;
    bool setText(const QString &text) override;
    quint64 changeCount() override { return m_count.load(); }
    bool restore(const ClipboardSnapshot &snapshot, quint64 expected) override;
    std::optional<quint64> reads() override { return m_reads.load(); }

    // Reads the clipboard as UTF-8 text; none when nobody offers text.
    std::optional<QString> text();
    // How long a read waits for the owning program's answer.
    static constexpr int kReadTimeoutMs = 1000;

    class Owner;

private:
    // Serves `item` as the clipboard; false when the selection could not be taken.
    bool own(const ClipboardSnapshot::Item &item);

    QString m_display;
    std::mutex m_lock;
    std::unique_ptr<Owner> m_owner;
    std::atomic<quint64> m_count{0};
    std::atomic<quint64> m_reads{0};
};
