/*
 * Builds the tray menu's items once, then only rewrites their texts, visibility, enabling and
 * check marks. Items are children of this object and are found again by object name, so refresh
 * works whether or not a widget menu could be made. Each refresh takes a reading from
 * StatusMenuSources, lets StatusMenuModel decide what it means, and stores the tray's texts and
 * dot before it emits refreshed. Commands take their own reading when they are chosen, so they act
 * on the state of that moment. The errand section must be updated before a refresh, because the
 * label and the dot are derived from it.
 */
#include "oru/App/StatusMenu.h"

#include "oru/App/OpenConversationHub.h"
#include "oru/App/StatusIcon.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QAction>
#include <QKeySequence>

using namespace StatusMenuModel;

StatusMenu::StatusMenu(QObject *parent)
    : QObject(parent)
    , m_errands(new ErrandMenuSection(this))
    , m_hud(new ActivityHud(this))
{
    // The order matters: build ends in a refresh that needs every named item as well as the errand
    // section and the panel created above, and makeMenu needs the finished list of entries.
    build();
    connectErrands();
    connect(&StatusMenuSourcesNotice::shared(), &StatusMenuSourcesNotice::changed, this, &StatusMenu::refresh);
    m_menu = AppWidgets::makeMenu(m_entries, [this] { menuWillOpen(); });
}

StatusMenu::~StatusMenu() = default;

QAction *StatusMenu::addItem(const QString &name, const QString &title, bool enabled)
{
    // Being a child of this object is what lets item() find the action by name, and it also ties
    // the action's lifetime to the menu's.
    auto *action = new QAction(title, this);
    action->setObjectName(name);
    action->setEnabled(enabled);
    m_entries.append(AppMenuEntry{action, {}});
    return action;
}

void StatusMenu::addSeparator()
{
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_entries.append(AppMenuEntry{separator, {}});
}

QAction *StatusMenu::item(const QString &name) const
{
    // Gives null for an unknown name. Refreshing uses the result unchecked, so an item renamed in
    // build must be renamed in applyVoice, menuWillOpen and refresh too.
    return findChild<QAction *>(name);
}

void StatusMenu::build()
{
    // QMenu leaves enabling to us: every item's state is set here or by refresh.
    addItem(QStringLiteral("linkStatusLine"), tr("O.ru is running"), false);
    addSeparator();
    connect(addItem(QStringLiteral("openItem"), tr("Open O.ru")), &QAction::triggered, this,
            &StatusMenu::openMainWindowRequested);
    QAction *newChat = addItem(QStringLiteral("newChatItem"), tr("New Chat"));
    newChat->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(newChat, &QAction::triggered, this, &StatusMenu::newChatRequested);
    addSeparator();

    addItem(QStringLiteral("dictationStatusLine"), tr("Dictation off"), false);
    // Starts hidden and without text; applyVoice shows it only while there is feedback to tell.
    addItem(QStringLiteral("dictationFeedbackLine"), QString(), false)->setVisible(false);
    QAction *fix = addItem(QStringLiteral("dictationFixItem"), QString());
    fix->setVisible(false);
    connect(fix, &QAction::triggered, this, &StatusMenu::fixDictation);
    QAction *toggle = addItem(QStringLiteral("dictationToggleItem"), tr("Enable Dictation"));
    toggle->setCheckable(true);
    connect(toggle, &QAction::triggered, this, [this] {
        const auto sources = StatusMenuSources::shared();
        // The new value is the opposite of what the controller holds now, not the item's own check
        // mark, which the click has already flipped.
        sources->setDictationEnabled(!sources->voice().dictationEnabled, true);
        // Choosing a checkable item flips its mark by itself; the mark must
        // say what the controller holds, not what was clicked.
        refresh();
    });
    connect(addItem(QStringLiteral("dictationActionItem"), tr("Start Dictation")), &QAction::triggered, this,
            &StatusMenu::startOrStopDictation);
    connect(addItem(QStringLiteral("dictationCopyItem"), tr("Copy Last Dictation")), &QAction::triggered, this,
            [] { StatusMenuSources::shared()->copyLastDictation(); });

    // The two routes hang under this entry as its children and are not entries of their own, but
    // item() still finds them by name.
    auto *routesItem = new QAction(tr("Transcription"), this);
    routesItem->setObjectName(QStringLiteral("transcriptionMenu"));
    QList<QAction *> routes;
    const auto addRoute = [&](const QString &name, const QString &title, TranscriptionRoute route) {
        auto *action = new QAction(title, this);
        routes << action;
        action->setObjectName(name);
        action->setCheckable(true);
        // The route is captured by value because this handler runs long after build has returned.
        connect(action, &QAction::triggered, this, [this, route] {
            StatusMenuSources::shared()->setTranscriptionRoute(route);
            refresh();
        });
    };
    addRoute(QStringLiteral("cloudDictationItem"), tr("Cloud"), TranscriptionRoute::cloud);
    addRoute(QStringLiteral("localDictationItem"), tr("On this Computer"), TranscriptionRoute::local);
    m_entries.append(AppMenuEntry{routesItem, routes});
    addSeparator();

    connect(addItem(QStringLiteral("speakActionItem"), tr("Speak Selection")), &QAction::triggered, this,
            &StatusMenu::speakSelection);
    addItem(QStringLiteral("speakFeedbackLine"), QString(), false)->setVisible(false);
    connect(addItem(QStringLiteral("voiceSettingsItem"), tr("Voice Settings…")), &QAction::triggered, this,
            &StatusMenu::openDictationSettings);
    addSeparator();

    QAction *settings = addItem(QStringLiteral("settingsItem"), tr("Settings…"));
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    connect(settings, &QAction::triggered, this, &StatusMenu::settingsRequested);
    QAction *quit = addItem(QStringLiteral("quitItem"), tr("Quit O.ru"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, &StatusMenu::quitRequested);

    // The errand section stands above the menu's own items.
    QList<AppMenuEntry> errandEntries;
    for (QAction *action : m_errands->items())
        errandEntries.append(AppMenuEntry{action, {}});
    // Puts the errand actions in front. It has to happen before the constructor makes the menu
    // from this list.
    m_entries = errandEntries + m_entries;
    refresh();
}

void StatusMenu::connectErrands()
{
    m_errands->open = [this](const QUuid &id) {
        // The window is asked for first, so directly connected receivers have handled that request
        // before the conversation's id is posted.
        emit openMainWindowRequested();
        OpenConversationHub::post(id);
    };
    m_errands->stop = [](const ErrandActivityState &state) { ErrandMenuPresence::shared()->stopTask(state); };
    connect(&ErrandPresenceNotice::shared(), &ErrandPresenceNotice::changed, this, [this] {
        m_errands->update(ErrandMenuPresence::shared()->current());
        refresh();
    });
    ErrandMenuPresence::shared()->refresh();
    // Read explicitly as well, so the section is current at the start whether or not the refresh
    // above announced a change.
    m_errands->update(ErrandMenuPresence::shared()->current());
    refresh();
}

void StatusMenu::menuWillOpen()
{
    const auto sources = StatusMenuSources::shared();
    item(QStringLiteral("linkStatusLine"))->setText(sources->linkStatus());
    // Permissions and errands are renewed before refresh() reads them; the other way round, the
    // menu would open with the previous state.
    sources->refreshAccessibilityPermission();
    const auto presence = ErrandMenuPresence::shared();
    presence->refresh();
    m_errands->update(presence->current());
    refresh();
}

void StatusMenu::refresh()
{
    // Holding the shared pointer keeps this set of controllers alive to the end of the refresh,
    // even if another is installed meanwhile.
    const auto sources = StatusMenuSources::shared();
    VoiceStatus v = sources->voice();
    if (mustStopSpeaking(v)) {
        // A dictation always wins over reading aloud.
        sources->stopSpeaking();
        // Read again because stopping changes the speaking state; the old reading would still show
        // speech in the panel and on the Speak item.
        v = sources->voice();
    }
    m_hud->show(hudActivity(v));
    applyVoice(v);
    // An open menu follows the link as it starts, stops or fails.
    item(QStringLiteral("linkStatusLine"))->setText(sources->linkStatus());

    m_toolTip = StatusMenuModel::toolTip(v);
    m_title = statusTitle(v);
    // The label is built from the tool tip, so the tool tip must be set first.
    m_accessibilityLabel = m_errands->statusLabel(m_toolTip);
    m_showsDot = ErrandMenuSection::showsDot(m_errands->sighting());
    // Comes last, so a listener that asks for the icon or the texts gets the values of this
    // refresh.
    emit refreshed();
}

void StatusMenu::applyVoice(const VoiceStatus &v)
{
    item(QStringLiteral("dictationStatusLine"))->setText(v.dictationStatusText);

    QAction *feedbackLine = item(QStringLiteral("dictationFeedbackLine"));
    const auto feedback = dictationFeedback(v);
    feedbackLine->setText(feedback ? feedback->message : QString());
    feedbackLine->setVisible(feedback.has_value());

    QAction *fix = item(QStringLiteral("dictationFixItem"));
    const auto fixTitle = fixItemTitle(v);
    // The title and the click both come from fixCommand, so the item is visible exactly when
    // choosing it would do something.
    fix->setText(fixTitle.value_or(QString()));
    fix->setVisible(fixTitle.has_value());

    // setChecked does not emit triggered, so mirroring the state here never runs the item's
    // command.
    item(QStringLiteral("dictationToggleItem"))->setChecked(v.dictationEnabled);
    QAction *action = item(QStringLiteral("dictationActionItem"));
    action->setText(dictationActionTitle(v));
    action->setEnabled(dictationActionEnabled(v));
    item(QStringLiteral("dictationCopyItem"))->setEnabled(v.lastTranscript.has_value());
    // Both marks come from the same value, so one route is checked and the other is not, whichever
    // was clicked.
    item(QStringLiteral("cloudDictationItem"))->setChecked(v.route == TranscriptionRoute::cloud);
    item(QStringLiteral("localDictationItem"))->setChecked(v.route == TranscriptionRoute::local);

    item(QStringLiteral("speakActionItem"))->setText(speakActionTitle(v));
    QAction *speakLine = item(QStringLiteral("speakFeedbackLine"));
    speakLine->setText(v.speakFeedback ? v.speakFeedback->message : QString());
    speakLine->setVisible(v.speakFeedback.has_value());
}

QString StatusMenu::iconDescription() const
{
    return StatusIcon::description(m_showsDot);
}

QImage StatusMenu::icon(int pixels, const QColor &ink) const
{
    // Draws from what the last refresh stored and asks no controller, so the picture matches the
    // tool tip and label of that refresh.
    return StatusIcon::image(pixels, m_showsDot, m_title, ink);
}

void StatusMenu::fixDictation()
{
    const auto sources = StatusMenuSources::shared();
    // Decided again at the click. If the problem has gone since the item was shown, the answer is
    // none and nothing happens.
    switch (fixCommand(sources->voice())) {
    case FixCommand::openMicrophoneSettings:
        sources->openMicrophoneSettings();
        break;
    case FixCommand::requestDictationAccessibility:
        sources->requestDictationAccessibility();
        break;
    case FixCommand::requestSpeakAccessibility:
        sources->requestSpeakAccessibility();
        break;
    case FixCommand::none:
        break;
    }
}

void StatusMenu::startOrStopDictation()
{
    const auto sources = StatusMenuSources::shared();
    // With an idle engine and readiness needsAccessibility this opens Settings; with a recording
    // under way it toggles, whatever the readiness.
    if (dictationCommand(sources->voice()) == VoiceCommand::toggle)
        sources->toggleDictationFromMenu();
    else
        openDictationSettings();
}

void StatusMenu::speakSelection()
{
    const auto sources = StatusMenuSources::shared();
    if (speakCommand(sources->voice()) == VoiceCommand::toggle)
        sources->toggleSpeakFromMenu();
    else
        openDictationSettings();
}

void StatusMenu::openDictationSettings()
{
    // Stored before the signal, so a Settings window opened directly by a receiver can already
    // find the pane to show.
    UserDefaults::standard().set(QString::fromLatin1(kSettingsPaneKey), QStringLiteral("dictation"));
    emit settingsRequested();
}
