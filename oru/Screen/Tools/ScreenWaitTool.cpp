#include "oru/Screen/Tools/ScreenWaitTool.h"

#include "oru/Screen/Tools/ScreenArguments.h"
#include "oru/Screen/ScreenJSON.h"
#include "oru/Screen/Tools/ScreenReadTool.h"
#include "oru/Screen/Tools/ScreenTapTool.h"
#include "oru/Screen/Tools/ScreenText.h"

QString ScreenWaitTool::Wish::resultKey() const
{
    return text ? QStringLiteral("found") : QStringLiteral("settled");
}

std::optional<QString> ScreenWaitTool::checkArguments(const TaskArguments &arguments)
{
    const Json::Value *text = arguments.value(QStringLiteral("text"));
    if (text && !text->is_null() && !ScreenArguments::waitText(arguments))
        return QStringLiteral("text must be 1 to 300 characters on one line");
    if (!ScreenArguments::timeout(arguments))
        return QStringLiteral("timeout_s must be a whole number from 1 to 30");
    return std::nullopt;
}

ScreenWaitTool::Wish ScreenWaitTool::wish(const TaskArguments &arguments)
{
    Wish wish;
    wish.text = ScreenArguments::waitText(arguments);
    wish.seconds = ScreenArguments::timeout(arguments).value_or(ScreenArguments::kDefaultTimeoutSeconds);
    try {
        wish.gone = arguments.boolean(QStringLiteral("gone")).value_or(false);
    } catch (const std::exception &) {
        // Waiting only reads: a flag that cannot be read waits for the text
        // to show, which is the plain meaning of the call.
        wish.gone = false;
    }
    return wish;
}

QString ScreenWaitTool::detail(const Wish &wish, const ScreenApp &app)
{
    const QString where =
        ScreenText::fill(QStringLiteral("In {{app}}"), {{QStringLiteral("app"), ScreenActed::cardAppName(app)}});
    QString condition;
    if (!wish.text)
        condition = QStringLiteral("Until the screen stops changing, up to {{duration}}");
    else if (wish.gone)
        condition = QStringLiteral("Until “{{text}}” goes, up to {{duration}}");
    else
        condition = QStringLiteral("Until “{{text}}” shows, up to {{duration}}");
    const QString line = ScreenText::fill(
        condition, {{QStringLiteral("duration"), ScreenText::seconds(wish.seconds)},
                    {QStringLiteral("text"), ScreenText::visible(wish.text.value_or(QString()))}});
    return where + QLatin1Char('\n') + line;
}

bool ScreenWaitTool::textShows(const QString &text, const std::vector<ScreenWindow> &windows)
{
    const auto holds = [&text](const std::optional<QString> &field) {
        return field && field->contains(text, Qt::CaseInsensitive);
    };
    for (const ScreenWindow &window : windows) {
        for (const ScreenNode &node : window.nodes) {
            if (node.secure)
                continue;
            if (holds(node.title) || holds(node.value) || holds(node.desc))
                return true;
        }
    }
    return false;
}

QCoro::Task<ScreenPlan> ScreenWaitTool::plan(std::shared_ptr<ScreenCall> call,
                                                   std::shared_ptr<ScreenAccess> access) const
{
    QCoro::Task<ScreenPlan> finding = ScreenReadTool::planFront(call, access);
    ScreenPlan made = co_await std::move(finding);
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(wish(call->arguments), made.app);
    co_return made;
}

QCoro::Task<TaskToolOutcome> ScreenWaitTool::run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                                    std::shared_ptr<ScreenAccess> access) const
{
    const Wish wanted = wish(call->arguments);
    const bool answered = call->answer.has_value();
    const QStringList names{QString::fromLatin1(kName)};
    QCoro::Task<void> preparing = ScreenReadTool::prepare(call, plan.app, names, access);
    co_await std::move(preparing);

    ScreenWaitResult waited;
    if (wanted.text) {
        ScreenAccess::Test test = [text = *wanted.text, gone = wanted.gone](
                                         const ScreenRead &, const std::vector<ScreenWindow> &windows) {
            return textShows(text, windows) != gone;
        };
        QCoro::Task<ScreenWaitResult> waiting = access->waitFor(call, plan.app, wanted.milliseconds(), names,
                                                                   answered, plan.reach, std::move(test));
        waited = co_await std::move(waiting);
    } else {
        QCoro::Task<ScreenWaitResult> waiting =
            access->waitQuiet(call, plan.app, wanted.milliseconds(), names, answered, plan.reach);
        waited = co_await std::move(waiting);
    }

    access->recordAllowance(*call, *this, plan);
    std::vector<ScreenJSON::Pair> pairs{{wanted.resultKey(), ScreenJSON::Value(!waited.timedOut)}};
    TaskToolOutcome outcome;
    if (waited.last) {
        pairs.emplace_back(QStringLiteral("screen"), ScreenJSON::Value(ScreenJSON::Raw{waited.last->json()}));
        outcome.sent = ScreenText::items(qint64(waited.last->items().size()));
    } else {
        pairs.emplace_back(QStringLiteral("note"), ScreenJSON::Value(ScreenActed::readNote()));
    }
    outcome.content = ScreenJSON::object(pairs);
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}
