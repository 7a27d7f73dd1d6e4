/*
 * Connects one unit's alarm rules to the window. start() loads the unit's rules from the ini file,
 * gives them to alarms_, attaches alarms_ to the unit handle through alarmhook and starts a timer.
 * Notices come from three sources: each timer tick, each acknowledgement from the frame or a
 * desktop notification, and notice events posted to this object. All of them go through handle(),
 * which reports each notice in tell() and then updates the frame. stop() detaches and hides the
 * frame, and start() calls it first, so start() can be called again for another unit.
 */
#include "alarm/AlarmController.h"

#include <QCoreApplication>

#include "alarm/AlarmFrame.h"
#include "alarm/AlarmHook.h"
#include "alarm/AlarmNotify.h"
#include "alarm/AlarmSite.h"
#include "alarm/RuleForm.h"
#include "graph.h"
#include "qmx.h"
#include "qmx/alarm_command.h"
#include "qmx/catalog.h"

namespace qmx {

namespace {

using alarm::EventKind;

// One runner for the program: a command that hangs is killed by it, and no window waits for it
// when it closes. It lives until the program ends.
alarm::CommandRunner& runner()
{
    // Built on the first call and never deleted, so it outlives every controller. Its report
    // callback does not log directly: it queues the line on qApp, so alarmDebug runs later in that
    // object's event loop.
    static auto* r = new alarm::CommandRunner([](const alarm::CommandReport& report) {
        const QString line =
            QStringLiteral("アラーム: コマンド %1").arg(QString::fromStdString(report.text(std::chrono::seconds(10))));
        QMetaObject::invokeMethod(
            qApp, [line] { alarmDebug(line); }, Qt::QueuedConnection);
    });
    return *r;
}

QString unitName(const alarm::Rule& rule)
{
    const ModelInfo* model = modelByCode(rule.modelCode);
    // An unknown model code falls back to the name "QMX", as in "QMX COM5".
    return QStringLiteral("%1 COM%2").arg(QString::fromUtf8(model ? model->name : "QMX")).arg(rule.port);
}

std::string withSlash(std::string folder)
{
    // An empty folder stays empty, which keeps logPath() empty. "logs" becomes "logs/", and
    // "logs/" is unchanged.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

// The notification's callback carries the rule list's generation with the index, so acknowledge()
// can tell which list the notice belongs to.
AlarmController::AlarmController(QWidget* frameParent, QObject* parent)
    : QObject(parent), frame_(new AlarmFrame(frameParent)),
      notify_(new AlarmNotify([this](int generation, int index) { acknowledge(generation, index); }, this))
{
    connect(frame_, &AlarmFrame::clicked, this, &AlarmController::acknowledgeAll);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Each tick passes both a steady time and a wall-clock time; acknowledgements do the same.
        handle(alarms_->tick(alarmhook::steadyMs(), alarmhook::epochMs()));
        flushAlarmDebug();
    });
}

AlarmController::~AlarmController() { alarmhook::detach(handle_, this); }

std::string AlarmController::logPath() const
{
    return saveFolder_.empty() ? std::string() : withSlash(saveFolder_) + kLogName;
}

void AlarmController::start(int handle, int modelCode, int graphSource, const std::string& saveFolder,
                            QWidget* valueDisplay)
{
    // Detaches the previous handle before handle_ is overwritten.
    stop();
    handle_ = handle;
    modelCode_ = modelCode;
    graphSource_ = graphSource;
    saveFolder_ = saveFolder;
    // Reset so that a log that cannot be opened in the new folder is reported once again.
    logFailed_ = false;
    frame_->surround(valueDisplay);
    std::vector<std::string> messages;
    const std::string ini = alarmSite().iniPath ? alarmSite().iniPath() : std::string();
    // With no ini path there are no rules. The list is still passed to setRules, so an empty list
    // replaces the old one.
    const auto rules = ini.empty() ? std::vector<alarm::Rule>() : loadUnitRules(ini, modelCode, handle, messages);
    for (const std::string& m : messages)
        alarmDebug(QStringLiteral("アラーム: %1").arg(QString::fromStdString(m)));
    alarms_->setRules(rules);
    if (!rules.empty() && !notify_->available())
        alarmDebug(QStringLiteral("アラーム: デスクトップ通知はオフです (%1)").arg(notify_->whyUnavailable()));
    frame_->setShow(AlarmShow::None);
    // Attached only after the rules are set, and the timer starts last.
    alarmhook::attach(handle, alarms_, this);
    timer_.start();
}

void AlarmController::stop()
{
    alarmhook::detach(handle_, this);
    timer_.stop();
    frame_->setShow(AlarmShow::None);
}

void AlarmController::setRules(const std::vector<alarm::Rule>& rules)
{
    alarms_->setRules(rules);
    frame_->setShow(alarms_->show());
}

void AlarmController::acknowledgeAll() { handle(alarms_->acknowledgeAll(alarmhook::steadyMs(), alarmhook::epochMs())); }

void AlarmController::acknowledge(int generation, int index)
{
    handle(alarms_->acknowledge(generation, index, alarmhook::steadyMs(), alarmhook::epochMs()));
}

void AlarmController::customEvent(QEvent* event)
{
    acceptPosted(this); // before the event is looked at, even at its type
    if (event->type() != alarmhook::kNoticeEvent)
        return;
    const auto* notice = static_cast<alarmhook::NoticeEvent*>(event);
    // Changes of an earlier rule list, still on their way when it was replaced, are gone with it.
    std::vector<AlarmNotice> current;
    for (const AlarmNotice& n : notice->notices)
        if (n.generation == alarms_->generation())
            current.push_back(n);
    handle(current);
}

void AlarmController::handle(const std::vector<AlarmNotice>& notices)
{
    for (const AlarmNotice& n : notices)
        tell(n);
    frame_->setShow(alarms_->show());
}

void AlarmController::tell(const AlarmNotice& n)
{
    const std::string text = programEventText(n.rule, n.event);
    // A negative handle means no unit, so no program event is added, but the rest of the reporting
    // still runs.
    if (handle_ >= 0)
        QmxAddProgramEvent(handle_, n.event.kind == EventKind::Raise ? 1 : 0, text.c_str());
    // Only raises put a marker on the graph.
    if (n.event.kind == EventKind::Raise)
        GraphAddMarker(graphSource_, text.c_str());
    const std::string path = logPath();
    // The log is reopened only when the path changes. A failed open leaves logOpenPath_ empty, so
    // the next notice tries again, but the error is shown only once until the next start().
    if (!path.empty() && path != logOpenPath_) {
        std::string error;
        logOpenPath_ = log_.open(path, error) ? path : std::string();
        if (logOpenPath_.empty() && !logFailed_) {
            logFailed_ = true;
            alarmDebug(QStringLiteral("アラーム: %1 に書けません: %2")
                           .arg(QString::fromStdString(path), QString::fromStdString(error)));
        }
    }
    // A failed write is reported on every notice, unlike a failed open.
    if (!logOpenPath_.empty() && !log_.write(n.epochMs, n.rule, n.event))
        alarmDebug(QStringLiteral("アラーム: %1 に書けません").arg(QString::fromStdString(path)));
    // Acknowledgements never run the command. A command text that splitWords rejects is skipped
    // without a message.
    if (!n.rule.command.empty() && n.event.kind != EventKind::Acknowledge) {
        std::string error;
        if (auto argv = alarm::splitWords(n.rule.command, error))
            runner().run(std::move(*argv), alarm::alarmEnvironment(n.rule, n.event));
    }
    notify_->tell(n,
                  QStringLiteral("%1 %2").arg(unitName(n.rule), QString::fromUtf8(programEventText(n.rule, n.event))),
                  QString::fromStdString(n.rule.text));
    // Emitted last, after the log, the command and the notification.
    emit handled(n);
}

} // namespace qmx
