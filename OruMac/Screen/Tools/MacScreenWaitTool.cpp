/*
 * Waits on an app's screen until a text shows or goes, or, when no text is given, until the screen
 * stops changing. checkArguments() refuses bad arguments with a message; wish() then reads the
 * same arguments into a Wish, which plan() uses for its wording and run() for the wait itself.
 * run() prepares the app, waits through MacScreenAccess and answers with a JSON object.
 */
#include "OruMac/Screen/Tools/MacScreenWaitTool.h"

#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/MacScreenJSON.h"
#include "OruMac/Screen/Tools/MacScreenReadTool.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

// A wait for a text to go also answers under "found": with gone set, found = true means that the
// text no longer shows.
QString MacScreenWaitTool::Wish::resultKey() const
{
    return text ? QStringLiteral("found") : QStringLiteral("settled");
}

// A text that is absent or null is no error: it selects the wait for a quiet screen.
std::optional<QString> MacScreenWaitTool::checkArguments(const TaskArguments &arguments)
{
    const Json::Value *text = arguments.value(QStringLiteral("text"));
    if (text && !text->is_null() && !MacScreenArguments::waitText(arguments))
        return QStringLiteral("text must be 1 to 300 characters on one line");
    if (!MacScreenArguments::timeout(arguments))
        return QStringLiteral("timeout_s must be a whole number from 1 to 30");
    return std::nullopt;
}

// Reports no bad argument itself: an unusable timeout becomes the default and an unusable text a
// wait for quiet, so checkArguments() has to come first.
MacScreenWaitTool::Wish MacScreenWaitTool::wish(const TaskArguments &arguments)
{
    Wish wish;
    wish.text = MacScreenArguments::waitText(arguments);
    wish.seconds = MacScreenArguments::timeout(arguments).value_or(MacScreenArguments::kDefaultTimeoutSeconds);
    try {
        wish.gone = arguments.boolean(QStringLiteral("gone")).value_or(false);
    } catch (const std::exception &) {
        // Waiting only reads: a flag that cannot be read waits for the text
        // to show, which is the plain meaning of the call.
        wish.gone = false;
    }
    return wish;
}

QString MacScreenWaitTool::detail(const Wish &wish, const MacScreenApp &app)
{
    const QString where =
        MacScreenText::fill(QStringLiteral("In {{app}}"), {{QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
    QString condition;
    if (!wish.text)
        condition = QStringLiteral("Until the screen stops changing, up to {{duration}}");
    else if (wish.gone)
        condition = QStringLiteral("Until “{{text}}” goes, up to {{duration}}");
    else
        condition = QStringLiteral("Until “{{text}}” shows, up to {{duration}}");
    const QString line = MacScreenText::fill(
        condition, {{QStringLiteral("duration"), MacScreenText::seconds(wish.seconds)},
                    {QStringLiteral("text"), MacScreenText::visible(wish.text.value_or(QString()))}});
    return where + QLatin1Char('\n') + line;
}

// Looks in one field at a time, so a text split between a title and a value is not found. No
// windows at all gives false, which a wait for the text to go takes as gone.
bool MacScreenWaitTool::textShows(const QString &text, const std::vector<MacScreenWindow> &windows)
{
    const auto holds = [&text](const std::optional<QString> &field) {
        return field && field->contains(text, Qt::CaseInsensitive);
    };
    for (const MacScreenWindow &window : windows) {
        for (const MacScreenNode &node : window.nodes) {
            // Secure fields are left out so that the answer cannot tell whether one holds the
            // text.
            if (node.secure)
                continue;
            if (holds(node.title) || holds(node.value) || holds(node.desc))
                return true;
        }
    }
    return false;
}

QCoro::Task<MacScreenPlan> MacScreenWaitTool::plan(std::shared_ptr<MacScreenCall> call,
                                                   std::shared_ptr<MacScreenAccess> access) const
{
    QCoro::Task<MacScreenPlan> finding = MacScreenReadTool::planFront(call, access);
    MacScreenPlan made = co_await std::move(finding);
    made.heading = QString::fromLatin1(kHeading);
    // The detail names the app, so it can only be built once the read tool's plan has found it.
    made.detail = detail(wish(call->arguments), made.app);
    co_return made;
}

QCoro::Task<TaskToolOutcome> MacScreenWaitTool::run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                                    std::shared_ptr<MacScreenAccess> access) const
{
    const Wish wanted = wish(call->arguments);
    // Read before the first co_await, so it keeps the state the call had when run() began.
    const bool answered = call->answer.has_value();
    const QStringList names{QString::fromLatin1(kName)};
    QCoro::Task<void> preparing = MacScreenReadTool::prepare(call, plan.app, names, access);
    co_await std::move(preparing);

    MacScreenWaitResult waited;
    if (wanted.text) {
        MacScreenAccess::Test test = [text = *wanted.text, gone = wanted.gone](
                                         const MacScreenRead &, const std::vector<MacScreenWindow> &windows) {
            // True ends the wait. With gone false that needs the text to show (true != false);
            // with gone true it needs the text to be absent (false != true).
            return textShows(text, windows) != gone;
        };
        QCoro::Task<MacScreenWaitResult> waiting = access->waitFor(call, plan.app, wanted.milliseconds(), names,
                                                                   answered, plan.reach, std::move(test));
        waited = co_await std::move(waiting);
    } else {
        QCoro::Task<MacScreenWaitResult> waiting =
            access->waitQuiet(call, plan.app, wanted.milliseconds(), names, answered, plan.reach);
        waited = co_await std::move(waiting);
    }

    // A throw from the preparation or the wait skips this line, so nothing is recorded here for a
    // wait that broke off.
    access->recordAllowance(*call, *this, plan);
    // Running out of time is an answer, not a failure: the pair is then false and the status below
    // is still done.
    std::vector<MacScreenJSON::Pair> pairs{{wanted.resultKey(), MacScreenJSON::Value(!waited.timedOut)}};
    TaskToolOutcome outcome;
    if (waited.last) {
        pairs.emplace_back(QStringLiteral("screen"), MacScreenJSON::Value(MacScreenJSON::Raw{waited.last->json()}));
        outcome.sent = MacScreenText::items(qint64(waited.last->items().size()));
    } else {
        pairs.emplace_back(QStringLiteral("note"), MacScreenJSON::Value(MacScreenActed::readNote()));
    }
    outcome.content = MacScreenJSON::object(pairs);
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}
