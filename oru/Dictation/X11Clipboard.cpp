/*
 * Reads and owns the X11 CLIPBOARD selection on connections of its own. X11 keeps no contents in
 * the server: a reader asks the owning window for a conversion and gets the answer through a
 * window property. capture and text are such readers, each on a short-lived connection, while own
 * puts an Owner in place whose thread answers other programs. m_count rises when an Owner takes
 * the selection and when its thread sees it lost, which lets restore tell whether the clipboard is
 * still the one its caller left. m_lock guards the replacing of m_owner.
 */
#include "oru/Dictation/X11Clipboard.h"

#include "oru/Platform/Log.h"

#include <QElapsedTimer>

#include <thread>

#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

int ignoreXError(Display *, XErrorEvent *)
{
    // A program that asked for the clipboard may be gone before it gets its
    // answer; that is no reason to end this one.
    return 0;
}

void installErrorHandler()
{
    // The handler holds for the whole process, not for one connection, so it is set once. Xlib's
    // default handler would end the program on an error.
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(&ignoreXError); });
}

struct DisplayCloser
{
    // Closing the connection also destroys the windows made on it, and with them their hold on a
    // selection.
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayRef = std::unique_ptr<Display, DisplayCloser>;

DisplayRef openDisplay(const QString &name)
{
    installErrorHandler();
    const QByteArray bytes = name.toLocal8Bit();
    // A null name makes Xlib use the DISPLAY environment variable. The bytes stay in a local
    // because the call needs them alive.
    return DisplayRef(XOpenDisplay(name.isEmpty() ? nullptr : bytes.constData()));
}

Atom atom(Display *display, const char *name)
{
    // False means the atom is created when no program has used the name yet, so the result can be
    // offered as a target.
    return XInternAtom(display, name, False);
}

QString atomName(Display *display, Atom value)
{
    char *name = XGetAtomName(display, value);
    if (!name)
        return {};
    const QString text = QString::fromUtf8(name);
    XFree(name);
    return text;
}

// The targets that describe the selection rather than carry its contents.
bool isMetaTarget(const QString &name)
{
    // capture skips these. Some are requests for an action: converting to DELETE asks the owner to
    // delete the contents.
    static const QStringList meta{QStringLiteral("TARGETS"),        QStringLiteral("MULTIPLE"),
                                  QStringLiteral("TIMESTAMP"),      QStringLiteral("SAVE_TARGETS"),
                                  QStringLiteral("DELETE"),         QStringLiteral("INSERT_SELECTION"),
                                  QStringLiteral("INSERT_PROPERTY"), QStringLiteral("_QT_SELECTION"),
                                  QStringLiteral("CLIPBOARD_MANAGER")};
    return meta.contains(name);
}

// Largest property answer served or read in one piece, in bytes.
long largestPiece(Display *display)
{
    // Both sizes count units of four bytes, and the extended one is 0 when the server lacks large
    // requests. The 1024 bytes leave room for the request itself: 65535 units give 262140 - 1024 =
    // 261116 bytes. The cap is 16 MiB.
    const long words = XExtendedMaxRequestSize(display) ? XExtendedMaxRequestSize(display) : XMaxRequestSize(display);
    return std::min<long>(words * 4 - 1024, 16L << 20);
}

// Waits for the answer to a conversion on `window`; false on time-out.
bool awaitNotify(Display *display, Window window, XEvent &event)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < X11Clipboard::kReadTimeoutMs) {
        // The queue is emptied before poll, because events Xlib has already read no longer make
        // the socket readable. Other events are dropped, which suits a connection used for this
        // one reader.
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == SelectionNotify && event.xselection.requestor == window)
                return true;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // Wakes after 20 ms at the latest, so the time limit is noticed even when the owner never
        // answers.
        poll(&fd, 1, 20);
    }
    return false;
}

// One conversion of the clipboard to `target`, read from our property.
struct Converted
{
    Atom type = None;
    int format = 0;
    QByteArray data;
};

std::optional<Converted> convert(Display *display, Window window, Atom selection, Atom target)
{
    const Atom property = atom(display, "ORU_DICTATION_CLIP");
    // An answer left from an earlier conversion must not be read as this one's, since all
    // conversions share the property.
    XDeleteProperty(display, window, property);
    XConvertSelection(display, selection, target, property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    // A property of None is the owner's refusal of this target.
    if (!awaitNotify(display, window, event) || event.xselection.property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    // The length is asked for in units of four bytes: 261116 bytes become 65279 units.
    const long limit = largestPiece(display) / 4;
    const int status = XGetWindowProperty(display, window, property, 0, limit, True, AnyPropertyType, &type,
                                          &format, &count, &after, &data);
    Converted out;
    // Contents sent in pieces (INCR) or longer than one read are refused whole, so a caller never
    // gets a cut value. An empty value passes, with a count of 0.
    if (status == Success && type != atom(display, "INCR") && after == 0 && data) {
        // Format-32 items arrive as longs in memory.
        const int unit = format == 32 ? int(sizeof(long)) : format / 8;
        out.type = type;
        out.format = format;
        out.data = QByteArray(reinterpret_cast<const char *>(data), qsizetype(count) * unit);
    }
    if (data)
        XFree(data);
    if (out.type == None)
        return std::nullopt;
    return out;
}

} // namespace

// One program's worth of clipboard: a window that owns the selection and a
// thread that answers every request for it until the selection is taken
// over or the owner is dropped.
class X11Clipboard::Owner
{
public:
    Owner(const QString &displayName, ClipboardSnapshot::Item item, std::atomic<quint64> &count,
          std::atomic<quint64> &reads)
        : m_display(openDisplay(displayName))
        , m_item(std::move(item))
        , m_count(count)
        , m_reads(reads)
    {
    }

    ~Owner()
    {
        // The thread uses the connection, so it must have ended before the members are destroyed
        // and the connection is closed.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Takes the selection; true when this window now owns it.
    bool take()
    {
        if (!m_display)
            return false;
        Display *d = m_display.get();
        // The window is never shown; it exists to own the selection and to receive requests.
        m_window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        m_selection = atom(d, "CLIPBOARD");
        XSetSelectionOwner(d, m_selection, m_window, CurrentTime);
        XSync(d, False);
        // Setting an owner brings no answer of its own, so the server is asked who holds the
        // selection now.
        if (XGetSelectionOwner(d, m_selection) != m_window)
            return false;
        m_count.fetch_add(1);
        // From here the connection belongs to the thread. giveUp uses it again only after the
        // join, so two threads never use it at once.
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    bool lost() const { return m_lost.load(); }

    // Stops answering without giving the selection up: a successor is about
    // to take it, and its taking must not count as a change by someone else.
    void stopServing()
    {
        // The old window's SelectionClear then stays unread, so a replacement raises m_count by
        // one and not by two.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Lets go of the selection when still holding it (the clipboard is then empty).
    void giveUp()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (!m_display || m_lost)
            return;
        Display *d = m_display.get();
        // Asked anew, because a loss after the thread stopped was not seen, and another program's
        // clipboard must not be cleared.
        if (XGetSelectionOwner(d, m_selection) == m_window) {
            XSetSelectionOwner(d, m_selection, None, CurrentTime);
            XSync(d, False);
        }
    }

private:
    void serve()
    {
        Display *d = m_display.get();
        while (!m_stop) {
            while (!m_stop && XPending(d)) {
                XEvent event;
                XNextEvent(d, &event);
                if (event.type == SelectionClear && event.xselectionclear.window == m_window) {
                    m_lost = true;
                    // Another window took the selection. Counting it makes a later restore with
                    // the old number leave the newer contents alone, and the thread ends as it has
                    // nothing more to answer.
                    m_count.fetch_add(1);
                    return;
                }
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
            }
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            // The short wait bounds how long a join takes: m_stop is looked at about every 20 ms.
            poll(&fd, 1, 20);
        }
    }

    void answer(const XSelectionRequestEvent &request)
    {
        Display *d = m_display.get();
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // Old clients name no property: the target then serves as one.
        const Atom property = request.property == None ? request.target : request.property;
        // None tells the requester no. It is replaced only after the data was written, so a target
        // not held, or one too large for a single piece, is refused and the requester is not left
        // waiting.
        reply.xselection.property = None;
        const QString target = atomName(d, request.target);
        if (target == QLatin1String("TARGETS")) {
            // The list begins with TARGETS itself. Xlib expects 32-bit items as an array of long,
            // whatever the size of a long.
            std::vector<long> atoms{long(request.target)};
            for (auto it = m_item.constBegin(); it != m_item.constEnd(); ++it)
                atoms.push_back(long(atom(d, it.key().toUtf8().constData())));
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(atoms.data()), int(atoms.size()));
            reply.xselection.property = property;
        } else if (const auto found = m_item.constFind(target);
                   found != m_item.constEnd() && found->size() <= largestPiece(d)) {
            XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(found->constData()), int(found->size()));
            reply.xselection.property = property;
            // Only contents handed out are counted; a request for the list of targets is not a
            // read.
            m_reads.fetch_add(1);
        }
        XSendEvent(d, request.requestor, False, NoEventMask, &reply);
        XFlush(d);
    }

    DisplayRef m_display;
    ClipboardSnapshot::Item m_item;
    std::atomic<quint64> &m_count;
    std::atomic<quint64> &m_reads;
    Window m_window = None;
    Atom m_selection = None;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lost{false};
};

X11Clipboard::X11Clipboard(QString display)
    : m_display(std::move(display))
{
}

X11Clipboard::~X11Clipboard()
{
    std::lock_guard guard(m_lock);
    // Dropped here, while the counters its thread may still raise exist.
    m_owner.reset();
}

ClipboardSnapshot X11Clipboard::capture()
{
    ClipboardSnapshot snapshot;
    DisplayRef display = openDisplay(m_display);
    if (!display)
        return snapshot;
    Display *d = display.get();
    const Atom selection = atom(d, "CLIPBOARD");
    // No owner gives a snapshot without items, which restore turns back into an empty clipboard.
    if (XGetSelectionOwner(d, selection) == None)
        return snapshot;
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    ClipboardSnapshot::Item item;
    if (const std::optional<Converted> targets = convert(d, window, selection, atom(d, "TARGETS"));
        targets && targets->format == 32) {
        const auto *atoms = reinterpret_cast<const long *>(targets->data.constData());
        const qsizetype count = targets->data.size() / qsizetype(sizeof(long));
        for (qsizetype i = 0; i < count; ++i) {
            const QString name = atomName(d, Atom(atoms[i]));
            // Names already taken are skipped, so a target listed twice is fetched once.
            if (name.isEmpty() || isMetaTarget(name) || item.contains(name))
                continue;
            // Only 8-bit values are kept, because Owner serves all contents as bytes.
            if (const std::optional<Converted> value = convert(d, window, selection, Atom(atoms[i]));
                value && value->format == 8)
                item.insert(name, value->data);
        }
    }
    XDestroyWindow(d, window);
    // Something owned the clipboard: it had one item, even with no type we could read.
    snapshot.items.append(item);
    return snapshot;
}

std::optional<QString> X11Clipboard::text()
{
    DisplayRef display = openDisplay(m_display);
    if (!display)
        return std::nullopt;
    Display *d = display.get();
    const Atom selection = atom(d, "CLIPBOARD");
    if (XGetSelectionOwner(d, selection) == None)
        return std::nullopt;
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // No owner, a refusal and a time-out all give nullopt, while an empty text on the clipboard
    // gives an empty string.
    const std::optional<Converted> value = convert(d, window, selection, atom(d, "UTF8_STRING"));
    XDestroyWindow(d, window);
    if (!value || value->format != 8)
        return std::nullopt;
    return QString::fromUtf8(value->data);
}

bool X11Clipboard::own(const ClipboardSnapshot::Item &item)
{
    std::lock_guard guard(m_lock);
    // The order matters: the old owner falls silent, the new one takes the selection, and only
    // then is the old window destroyed. The clipboard is not without an owner in between.
    if (m_owner)
        m_owner->stopServing();
    auto owner = std::make_unique<Owner>(m_display, item, m_count, m_reads);
    const bool taken = owner->take();
    // The earlier owner's window goes with it; the new one holds the selection.
    m_owner = std::move(owner);
    return taken;
}

bool X11Clipboard::setText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The same text under the names different programs ask for. STRING is Latin-1: "é" is one byte
    // there and two in the UTF-8 entries.
    const ClipboardSnapshot::Item item{{QStringLiteral("UTF8_STRING"), utf8},
                                       {QStringLiteral("text/plain;charset=utf-8"), utf8},
                                       {QStringLiteral("TEXT"), utf8},
                                       {QStringLiteral("STRING"), text.toLatin1()},
                                       {QStringLiteral("text/plain"), utf8}};
    if (!own(item))
        return false;
    // The paste must find exactly this text; anything else would paste a stale clipboard.
    return this->text() == text;
}

bool X11Clipboard::restore(const ClipboardSnapshot &snapshot, quint64 expected)
{
    // If setText raised the count from 4 to 5, the caller passes 5. Another program's copy makes
    // it 6, and the newer contents stay.
    if (m_count.load() != expected)
        return false;
    if (snapshot.items.isEmpty()) {
        std::lock_guard guard(m_lock);
        if (m_owner)
            m_owner->giveUp();
        m_owner.reset();
        return true;
    }
    // capture makes at most one item, so the first is all there is. Owning it raises m_count
    // again.
    return own(snapshot.items.constFirst());
}
