#pragma once
// How an errand view opens its work. The opening view keeps its own "open"
// state (the strip: a sheet index; a capsule: showing details) and hands the
// presentation a way to read and write it, a request builder and a builder
// for the work's model. With no host above, asking opens the work as a sheet
// over the window; closing the sheet puts the opener's state back to closed.
// With a host, asking never opens a sheet: the host gets a fresh request and
// the opener's state falls back to closed at once.
//
// The work's model is made once when the sheet opens and kept until it
// closes, so whatever it read for the first look (a long result from disk)
// is not read again while the opener keeps ticking. Interface thread only.
#include "oru/Interface/Errand/OruWorkHost.h"
#include "oru/Interface/Errand/OruWorkRequest.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class OruWorkPresentation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The view that opens work makes its presentation")
    // In QML: host: OruWork.host (what the screens above installed).
    Q_PROPERTY(OruWorkHost *host READ host WRITE setHost NOTIFY hostChanged)
    // Whether the sheet shows now.
    Q_PROPERTY(bool sheetShown READ sheetShown NOTIFY sheetShownChanged)
    // The model of the work in the sheet; null while no sheet shows.
    Q_PROPERTY(QObject *work READ work NOTIFY sheetShownChanged)

public:
    // The opener's own flag: read and written through these two.
    struct Presented
    {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };
    using RequestBuilder = std::function<OruWorkRequest()>;
    // Makes the work's model, owned by the presentation from then on.
    using WorkBuilder = std::function<std::unique_ptr<QObject>()>;

    OruWorkPresentation(Presented isPresented, RequestBuilder request, WorkBuilder work, QObject *parent = nullptr);
    ~OruWorkPresentation() override;

    OruWorkHost *host() const { return m_host; }
    void setHost(OruWorkHost *host);
    bool sheetShown() const;
    QObject *work() const { return m_work.get(); }

    // The opener calls this after every change of its flag (not for the
    // value it starts with): a request for work goes to the host when there
    // is one, else the sheet follows the flag.
    void presentedChanged();
    // The sheet was closed (Escape, a Done button, the window): the opener's
    // flag becomes false.
    Q_INVOKABLE void dismiss();

signals:
    void hostChanged();
    void sheetShownChanged();

private:
    bool presented() const;
    // Makes or drops the work's model so that it matches the sheet.
    void followSheet();

    Presented m_isPresented;
    RequestBuilder m_request;
    WorkBuilder m_workBuilder;
    QPointer<OruWorkHost> m_host;
    std::unique_ptr<QObject> m_work;
    bool m_shown = false;
};
