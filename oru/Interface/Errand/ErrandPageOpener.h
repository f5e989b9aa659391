#pragma once
// Opens a web page in the person's browser when a flag turns on, then turns
// the flag off again: a card sets `presented` from its button and the page
// opens outside the application. Only the changes count, never the value the
// flag has when the view is first made, so a card shown with the flag already
// on opens nothing until the flag changes.
//
// Only http and https pages are opened; any other address does nothing.
// Whether the browser could open the page is not reported. Interface thread.
#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class ErrandPageOpener : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool presented READ presented WRITE setPresented NOTIFY presentedChanged)

public:
    // Hands a page to the browser; the default is the desktop's opener.
    using Open = std::function<void(const QUrl &)>;

    explicit ErrandPageOpener(QObject *parent = nullptr);
    // Made from C++: the flag's value now is its first value and opens nothing.
    ErrandPageOpener(QUrl url, bool presented, Open open, QObject *parent = nullptr);

    // Whether an address may be handed to the browser: http or https with a host.
    static bool opens(const QUrl &url);
    // Replaces the opener of every opener made from now on (tests); empty restores the desktop's.
    static void setDefaultOpen(Open open);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url);
    bool presented() const { return m_presented; }
    void setPresented(bool presented);

    void classBegin() override;
    void componentComplete() override;

signals:
    void urlChanged();
    void presentedChanged();

private:
    QUrl m_url;
    bool m_presented = false;
    // Writes before the view is complete set the first value.
    bool m_watching = true;
    Open m_open;
};
