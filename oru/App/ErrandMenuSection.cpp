/*
 * Turns the current sighting into menu actions and sends the two commands back through callbacks.
 * update() stores a copy of the sighting and sets texts and visibility from it; openErrand(),
 * stopErrand() and statusLabel() later read that stored copy, so they act on what the menu last
 * showed.
 */
#include "oru/App/ErrandMenuSection.h"

#include <QAction>

// Made on first use and never deleted, so code that runs during exit can still reach it.
ErrandPresenceNotice &ErrandPresenceNotice::shared()
{
    static auto *notice = new ErrandPresenceNotice;
    return *notice;
}

ErrandMenuSection::ErrandMenuSection(QObject *parent)
    : QObject(parent)
{
    // The two lines read as text: they are never enabled, so they cannot be chosen.
    m_titleLine = new QAction(this);
    m_titleLine->setEnabled(false);
    m_stepLine = new QAction(this);
    m_stepLine->setEnabled(false);
    m_separator = new QAction(this);
    m_separator->setSeparator(true);
    // Hides the whole section at the start, and creates the open and stop actions on the way,
    // since update() asks for them.
    update(std::nullopt);
}

ErrandMenuSection::~ErrandMenuSection() = default;

QAction *ErrandMenuSection::openItem()
{
    if (!m_openItem) {
        m_openItem = new QAction(tr("Open Errand"), this);
        connect(m_openItem, &QAction::triggered, this, &ErrandMenuSection::openErrand);
    }
    return m_openItem;
}

QAction *ErrandMenuSection::stopItem()
{
    if (!m_stopItem) {
        m_stopItem = new QAction(tr("Stop Errand"), this);
        connect(m_stopItem, &QAction::triggered, this, &ErrandMenuSection::stopErrand);
    }
    return m_stopItem;
}

QList<QAction *> ErrandMenuSection::items()
{
    return {m_titleLine, m_stepLine, openItem(), stopItem(), m_separator};
}

QString ErrandMenuSection::stepText(const ErrandActivityState &state)
{
    QString text = state.shown.line;
    // With the line "Reading" and `more` at 2 the text is "Reading · +2 more"; with 0 it is the
    // line alone.
    if (state.more >= 1)
        text += QStringLiteral(" · +") + QString::number(state.more) + QStringLiteral(" more");
    return text;
}

void ErrandMenuSection::update(const std::optional<ErrandSighting> &sighting)
{
    m_sighting = sighting;
    m_titleLine->setText(sighting ? sighting->state.shown.title : QString());
    m_stepLine->setText(sighting ? stepText(sighting->state) : QString());
    const bool shows = sighting.has_value();
    m_titleLine->setVisible(shows);
    m_stepLine->setVisible(shows);
    openItem()->setVisible(shows);
    m_separator->setVisible(shows);
    // `shows` is tested first because an empty sighting must not be read.
    stopItem()->setVisible(shows && sighting->state.shown.stop);
}

void ErrandMenuSection::openErrand()
{
    if (!m_sighting || !open)
        return;
    const ErrandActivityState &state = m_sighting->state;
    // An errand without a conversation is opened by its own id.
    open(state.conversationId.value_or(state.taskId));
}

void ErrandMenuSection::stopErrand()
{
    if (!m_sighting || !stop)
        return;
    // The callback gets a reference into m_sighting, which update() overwrites, so a callback that
    // leads to update() must copy what it still needs.
    stop(m_sighting->state);
}

QString ErrandMenuSection::statusLabel(const QString &base) const
{
    if (!m_sighting)
        return base;
    switch (m_sighting->state.shown.mark) {
    case ErrandCapsule::Mark::working:
        return QStringLiteral("An errand runs. ") + base;
    case ErrandCapsule::Mark::needs:
        return QStringLiteral("An errand needs you. ") + base;
    default:
        return base;
    }
}

bool ErrandMenuSection::showsDot(const std::optional<ErrandSighting> &sighting)
{
    if (!sighting)
        return false;
    const ErrandCapsule::Mark mark = sighting->state.shown.mark;
    return mark == ErrandCapsule::Mark::working || mark == ErrandCapsule::Mark::needs;
}
