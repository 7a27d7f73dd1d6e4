/*
 * A monitor window for one connected unit. Setup binds it to a library handle and type, creates
 * the model's panel once and starts acquisition, alarms and a 500 ms timer. The timer copies the
 * library's event block into the ten-row list, the battery status and error messages. The window
 * follows logging through the save menu and the data file path. On a loss it keeps what an
 * automatic reconnect needs: userSetup hands that out, and restoreUserSetup puts it back after the
 * next Setup. Closing goes through the acquisition thread, and stopAcquisition detaches the
 * handle.
 */
#include "monitor/CFrmQmx.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include <chrono>
#include <cstring>
#include <ctime>

#include "alarm/AlarmController.h"
#include "alarm/AlarmSite.h"
#include "alarm/CDlgAlarm.h"
#include "app/Folders.h"
#include "controls/CEdit.h"
#include "controls/CStaticEx.h"
#include "monitor/CSheet.h"
#include "platform/Shell.h"
#include "qmx/catalog.h"
#include "res/Icons.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

// Period of the event refresh timer in milliseconds.
constexpr int kEventRefreshMs = 500;
// With quiet loss, a pending message waits at most this many refreshes, about 2 s at 500 ms each.
constexpr int kMessageDeferrals = 4; // refreshes a message waits for the loss it may tell of

// A steady clock, unaffected by changes to the wall clock; used only to compare a log's
// self-ending with the moment of loss.
long long steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

// Maps each template control id to the class created for it; all ten time cells and ten content
// cells are CStaticEx.
std::map<int, dlg::DialogForm::Factory> monitorControls()
{
    auto staticEx = [](QWidget* p) -> QWidget* { return new CStaticEx(p); };
    std::map<int, dlg::DialogForm::Factory> f = {
        {res::kIdStatus, staticEx},
        {res::kIdIntervalRange, staticEx},
        {res::kIdNewestEvent, staticEx},
        {res::kIdTimeHeader, staticEx},
        {res::kIdContentHeader, staticEx},
        {res::kIdInterval, [](QWidget* p) -> QWidget* { return new CEditInt(p); }},
        {res::kIdHold, [](QWidget* p) -> QWidget* { return new CButtonEx(p); }},
    };
    for (int i = 0; i < 10; ++i) {
        f[res::kIdTimeCells[i]] = staticEx;
        f[res::kIdContentCells[i]] = staticEx;
    }
    return f;
}

} // namespace

// Steps back one slot at a time, wrapping 0 to 9. Example: newest 3 gives 3, 2, 1, 0, 9, 8, 7, 6,
// 5, 4.
std::array<int, 10> eventRowOrder(int newest)
{
    std::array<int, 10> order{};
    for (int row = 0, i = newest; row < 10; ++row, i = (i + 9) % 10)
        order[static_cast<std::size_t>(row)] = i;
    return order;
}

// A type the catalog does not know is never accepted.
bool intervalAccepted(int type, int interval)
{
    const ModelInfo* model = modelByType(type);
    return model && intervalAccepted(*model, interval);
}

// Two digits each for the year (tm_year modulo 100), the month (tm_mon + 1), the day, hour, minute
// and second. @p folder must already end in a separator, as toggleSave ensures through withSlash.
std::string dataFilePath(const std::string& folder, const std::string& modelName, const struct tm& t)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%02d%02d%02d%02d%02d%02d.csv", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return folder + modelName + suffix;
}

// graphSource_ is later passed to the alarms and to the panel's acquisition.
CFrmQmx::CFrmQmx(int graphSource, QWidget* owner)
    : CDialogLp(res::kDlgMonitor, owner, monitorControls()), graphSource_(graphSource)
{
    setModal(false);
    makeApplicationWindow(); // its own taskbar entry
    // block_ is the block the library writes into once Setup hands it over; shown_ mirrors what
    // the list displays.
    QmxErrMesClear(&block_);
    QmxErrMesClear(&shown_);
    auto* field = item<CEditInt>(res::kIdInterval);
    // The field keeps its own limits: "SET" judges the interval and says when it is not accepted.
    field->SetValue(100);
    interval_ = 100;
    auto* rangeLabel = item<CStaticEx>(res::kIdIntervalRange);
    rangeLabel->SetFontFace(QStringLiteral("ＭＳ ゴシック"), 5, 10, 0);
    rangeLabel->setWordWrap(false);
    dlg::fitText(rangeLabel);
    // An event's time ("12/13 14:05:09") in the window's small fixed-pitch face, so that it
    // stands whole in the template's cell.
    for (int id : res::kIdTimeCells)
        item<CStaticEx>(id)->SetFontFace(QStringLiteral("ＭＳ ゴシック"), 5, 10, 0);
    expanded_ = false;
    // The alarm controller lives on the client area and is started in Setup only when a panel and
    // model exist.
    alarms_ = new AlarmController(client(), this);
    connect(&timer_, &QTimer::timeout, this, &CFrmQmx::refreshEvents);
    // Sets the hold button and shows "RUN" before any unit is attached.
    refreshHold();
}

CFrmQmx::~CFrmQmx()
{
    // Stops before deleting the panel, because stopAcquisition calls into panel_.
    stopAcquisition();
    delete panel_;
    panel_ = nullptr;
}

QString CFrmQmx::statusText() const { return item<CStaticEx>(res::kIdStatus)->text(); }
QString CFrmQmx::rangeText() const { return item<QLabel>(res::kIdRangeText)->text(); }
// Reads the first action of the first menu, the same item setSaving rewrites.
QString CFrmQmx::saveMenuText() const { return menuBar()->actions().first()->menu()->actions().first()->text(); }

int CFrmQmx::foldHeight() const
{
    // The event list: from the column headers to the bottom of the template.
    return dlg::toPixels(QRect(0, 54, 1, 187 - 54), form().base()).height();
}

void CFrmQmx::fitAroundPanel(int panelHeight)
{
    // Runs once. Each control moves down by the panel's height, and the client gets the template
    // height plus the panel, less the event list while folded.
    if (fitted_)
        return;
    fitted_ = true;
    for (const auto& [id, w] : form().controls())
        w->move(w->x(), w->y() + panelHeight);
    const QSize templ = form().clientSize();
    client()->setFixedSize(templ.width(), templ.height() + panelHeight - (expanded_ ? 0 : foldHeight()));
    adjustSize();
}

void CFrmQmx::onCommand(int id)
{
    switch (id) {
    case res::kIdHold:
        hold_ = !hold_;
        // The panel's hold flag follows the window's.
        if (panel_)
            panel_->hold = hold_ ? 1 : 0;
        refreshHold();
        break;
    case res::kIdSet:
        applyInterval();
        break;
    case res::kIdFold: {
        expanded_ = !expanded_;
        item<QPushButton>(res::kIdFold)->setText(expanded_ ? QStringLiteral("-") : QStringLiteral("+"));
        // Adds or removes foldHeight from the current height, so it relies on fitAroundPanel
        // having set the height for the folded state first.
        client()->setFixedHeight(client()->height() + (expanded_ ? foldHeight() : -foldHeight()));
        adjustSize();
        break;
    }
    case res::kCmdSave:
        toggleSave();
        break;
    case res::kCmdAlarmSettings:
        openAlarmSettings();
        break;
    case res::kCmdAlarmAcknowledge:
        alarms_->acknowledgeAll();
        break;
    default:
        break;
    }
}

void CFrmQmx::setStatus(const QString& text, const QColor& colour)
{
    auto* status = item<CStaticEx>(res::kIdStatus);
    status->SetTextColour(colour, 0);
    status->setText(text);
}

void CFrmQmx::refreshHold()
{
    auto* button = item<CButtonEx>(res::kIdHold);
    button->SetFaceColour(hold_ ? QColor(255, 255, 255) : palette().color(QPalette::Button));
    button->setText(hold_ ? QStringLiteral("RUN") : QStringLiteral("HOLD"));
    // Whatever the hold, a unit that is gone never shows "RUN".
    if (lost_)
        setStatus(QString::fromUtf8(str::kUnitLost), kRed);
    else
        showStatus(hold_ ? QStringLiteral("HOLD") : QStringLiteral("RUN"));
}

void CFrmQmx::applyInterval()
{
    const int v = item<CEditInt>(res::kIdInterval)->GetValue();
    // A rejected value leaves interval_ and the unit unchanged.
    if (!intervalAccepted(type_, v)) {
        ui::messageBox(this, QString::fromUtf8(str::kBadInterval), ui::applicationName(), ui::Icon::Stop);
        return;
    }
    interval_ = v;
    // SET stays disabled until changeSettled reports the change. Without a thread nothing is sent,
    // and SET comes back at once.
    control(res::kIdSet)->setEnabled(false);
    if (panel_ && panel_->thread())
        panel_->thread()->ChangeInterval(v);
    else
        control(res::kIdSet)->setEnabled(true);
}

void CFrmQmx::toggleSave()
{
    const QString folder = QString::fromStdString(saveFolder_);
    // A missing or unwritable folder stops here with the saving state unchanged.
    if (!QFileInfo(folder).isDir()) {
        ui::messageBox(this, QString::fromUtf8(str::kNoSaveFolder) + folder, ui::applicationName(), ui::Icon::Stop);
        return;
    }
    if (folderWriteTest(saveFolder_) != 0) {
        ui::messageBox(this, QString::fromUtf8(str::kNotWritable) + folder, ui::applicationName(), ui::Icon::Stop);
        return;
    }
    // The state flips before the library call; when stopping, a new path is still built and passed
    // along with 0.
    setSaving(!saving_);
    logPath_.clear();
    // A log the user starts or stops never resumes after an earlier loss.
    resumePath_.clear();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const ModelInfo* model = modelByType(type_);
    const std::string path = dataFilePath(withSlash(saveFolder_), model ? model->name : "QMX", local);
    const int result = QmxLogOut(handle_, saving_ ? 1 : 0, path.c_str());
    // The path is kept only when a start succeeded.
    if (result == 0 && saving_)
        logPath_ = path;
    if (result != 0 && saving_) {
        // The library could not create the file: say so instead of pretending to log.
        setSaving(false);
        const QString file = QString::fromStdString(path);
        // Says "exists" when the file is already there, and otherwise that the folder cannot be
        // written.
        const char* text = QFileInfo::exists(file) ? str::kDataFileExists : str::kNotWritable;
        ui::messageBox(this, QString::fromUtf8(text) + file, ui::applicationName(), ui::Icon::Stop);
    }
}

void CFrmQmx::setSaving(bool on)
{
    saving_ = on;
    // The menu text follows saving_: stop while saving, start otherwise.
    QAction* item = menuBar()->actions().first()->menu()->actions().first();
    item->setText(QString::fromUtf8(on ? str::kSaveStop : str::kSaveStart));
}

int CFrmQmx::Setup(int handle, int type, const std::string& version, int baud, int interval,
                   const std::string& saveFolder)
{
    saveFolder_ = saveFolder;
    // Taken before panel creation: true only for a window that already had a panel, as on a
    // reconnect.
    const bool reused = panel_ != nullptr;
    logPath_.clear();
    resumePath_.clear();
    logEndedMs_ = -1;
    messageDeferred_ = 0;
    // Clearing the loss lets refreshHold show RUN or HOLD again.
    if (lost_) {
        lost_ = false;
        refreshHold();
    }
    item<CEditInt>(res::kIdInterval)->SetValue(interval);
    interval_ = interval;
    handle_ = handle;
    type_ = type;
    const ModelInfo* model = modelByType(type);
    // Title, port, baud, panel and icon are set only the first time and only for a known model. An
    // unknown type gets no panel. The handle is shown as the COM number.
    if (!panel_ && model) {
        setWindowTitle(
            QStringLiteral("%1 %2 %3")
                .arg(QString::fromUtf8(model->name), QString::fromUtf8(model->kind), QString::fromStdString(version)));
        item<QLabel>(res::kIdPort)->setText(QStringLiteral("COM%1").arg(handle));
        item<QLabel>(res::kIdBaud)->setText(QStringLiteral("%1bps").arg(baud));
        dlg::fitText(control(res::kIdPort));
        dlg::fitText(control(res::kIdBaud));
        panel_ = createPanel(type, this);
        setWindowIcon(res::modelIcon(model->icon));
        if (panel_)
            panel_->initialise();
    }
    if (reused)
        resetReusedWindow();
    if (panel_) {
        panel_->interval = interval;
        panel_->startedFlag = 1;
    }
    if (model) {
        item<CStaticEx>(res::kIdIntervalRange)->setText(QString::fromUtf8(model->intervalText));
        dlg::fitText(control(res::kIdIntervalRange));
    }
    // The block is emptied before the library gets it back at QmxErrMesSet below.
    resetEvents();
    timer_.start(kEventRefreshMs);
    QmxErrMesSet(handle_, &block_);
    // Alarms and acquisition start only with both a panel and a known model.
    if (panel_ && model) {
        alarms_->start(handle_, model->code, graphSource_, saveFolder_, panel_);
        panel_->StartAcquisition(handle_, type_, graphSource_, graphChannelName(*model));
    }
    if (panel_)
        panel_->show();
    control(res::kIdSet)->setEnabled(true);
    // Always reports success.
    return 1;
}

void CFrmQmx::resetReusedWindow()
{
    // The unit may have been switched, reset or driven by another program meanwhile: the
    // window starts over as a fresh one, and the readings bring it to the unit's state.
    hold_ = false;
    refreshHold();
    // Clears the range line; the readings fill it again.
    showRangeText(QString());
    if (panel_)
        panel_->resetToFresh();
}

void CFrmQmx::openAlarmSettings()
{
    const ModelInfo* model = modelByType(type_);
    // Needs a known model and a port above 0 from the alarm controller. The rules change only if
    // the dialog is accepted.
    if (!model || alarms_->port() <= 0)
        return;
    // An empty INI path when the alarm site provides no function for it.
    const std::string ini = alarmSite().iniPath ? alarmSite().iniPath() : std::string();
    CDlgAlarm dialog(*model, alarms_->port(), alarms_->rules(), ini, this);
    if (dialog.exec() == QDialog::Accepted)
        alarms_->setRules(dialog.rules());
}

void CFrmQmx::resetEvents()
{
    // The library must not write while the block is emptied.
    QmxErrMesSet(handle_, nullptr);
    QmxErrMesClear(&block_);
    QmxErrMesClear(&shown_);
    // -1 differs from any value the library reports, so the first refresh always applies the
    // library's battery state.
    shown_.batteryLow = -1;
    auto* newest = item<CStaticEx>(res::kIdNewestEvent);
    newest->setText(QString());
    newest->SetBackColour(QColor(0, 0, 0), 0);
    for (int i = 0; i < 10; ++i) {
        item<CStaticEx>(res::kIdTimeCells[i])->setText(QString());
        auto* content = item<CStaticEx>(res::kIdContentCells[i]);
        content->setText(QString());
        content->SetBackColour(QColor(0, 0, 0), 0);
    }
}

void CFrmQmx::refreshEvents()
{
    QmxErrMesBlock now;
    // A failed read leaves the window as it is until the next tick.
    if (QmxErrMesRead(&block_, &now, 0) != 0)
        return;
    const int n = now.newest;
    // The list is redrawn only when the newest slot changes and lies in 0..9.
    if (n >= 0 && n <= 9 && n != shown_.newest) {
        auto* newest = item<CStaticEx>(res::kIdNewestEvent);
        newest->setText(QString::fromUtf8(now.content[n]));
        newest->SetTextColour(now.alarm[n] ? kRed : kGreen, 0);
        shown_.newest = n;
        // Newest on top, then the older ones, wrapping from 0 to 9.
        const auto order = eventRowOrder(n);
        for (int row = 0; row < 10; ++row) {
            const int i = order[static_cast<std::size_t>(row)];
            item<CStaticEx>(res::kIdTimeCells[row])->setText(QString::fromUtf8(now.time[i]));
            auto* content = item<CStaticEx>(res::kIdContentCells[row]);
            content->setText(QString::fromUtf8(now.content[i]));
            content->SetTextColour(now.alarm[i] ? kRed : kGreen, 0);
            // shown_ is filled by slot index, not by row, so it mirrors the library's layout.
            std::memcpy(shown_.time[i], now.time[i], sizeof now.time[i]);
            std::memcpy(shown_.content[i], now.content[i], sizeof now.content[i]);
            shown_.alarm[i] = now.alarm[i];
        }
        update();
    }
    // showStatus resets shown_.batteryLow to 0. After a hold toggle while the battery is low, the
    // next refresh therefore shows the battery warning again.
    if (now.batteryLow != shown_.batteryLow) {
        shown_.batteryLow = now.batteryLow;
        if (now.batteryLow == 0)
            refreshHold();
        else
            setStatus(QString::fromUtf8(str::kBatteryLow), kRed);
    }
    // The library ends logging by itself on a write failure, a removed folder or an unplug:
    // the menu never says that the unit is logging when it is not.
    if (saving_ && QmxLogState(handle_) != 1) {
        setSaving(false);
        // Stamped on the steady clock for resumesLog when a loss follows.
        logEndedMs_ = steadyMs();
    }
    if (now.message[0] == '\0')
        return;
    // The library tells of a loss before the window hears of it from the acquisition thread: a
    // window that reconnects by itself asks the library, and waits a few refreshes at most.
    const bool gone = lost_ || (quietLoss_ && QmxWaitData(handle_, 0) == QMX_ERR_LOST);
    // Example: with quiet loss and the unit still present, refreshes 1 to 4 return. On the fifth
    // the count reaches 5 and the message is taken.
    if (quietLoss_ && !gone && ++messageDeferred_ <= kMessageDeferrals)
        return;
    messageDeferred_ = 0;
    QmxErrMesBlock taken;
    // Read with flag 1 to take the message. A quiet-loss window whose unit is gone takes it
    // without showing it.
    if (QmxErrMesRead(&block_, &taken, 1) != 0 || taken.message[0] == '\0' || (quietLoss_ && gone))
        return;
    ui::messageBox(this, QString::fromUtf8(taken.message), ui::applicationName(), ui::Icon::Stop);
}

UserSetup CFrmQmx::userSetup() const
{
    UserSetup s;
    s.interval = interval_;
    s.range = panel_ ? panel_->userRange() : -1;
    s.hold = hold_;
    // The log path comes from resumePath_, which unitLost sets only when logging is to resume.
    s.logPath = resumePath_;
    return s;
}

void CFrmQmx::addEvent(const char* text, bool alarm, std::time_t when)
{
    QmxErrMesAddEvent(&block_, alarm ? 1 : 0, static_cast<int64_t>(when), text);
}

void CFrmQmx::restoreUserSetup(const UserSetup& setup)
{
    // Toggled through onCommand, so the panel's hold flag and the button follow too.
    if (hold_ != setup.hold)
        onCommand(res::kIdHold);
    if (panel_ && setup.range >= 0)
        panel_->reapplyRange(setup.range);
    // The "left" event carries the recorded loss time, which is then cleared.
    addEvent(kEventUnitLeft, true, lostAt_);
    addEvent(kEventUnitBack, false);
    lostAt_ = 0;
    if (setup.logPath.empty())
        return;
    // On a failed resume an event says so, and saving stays off.
    if (QmxLogResume(handle_, setup.logPath.c_str()) == 0) {
        setSaving(true);
        logPath_ = setup.logPath;
    } else {
        addEvent(kEventLogNotResumed, true);
    }
}

void CFrmQmx::showStatus(const QString& text)
{
    setStatus(text, QColor(0, 0, 0));
    // Plain RUN or HOLD means no battery warning is displayed, so the shown state is set to match.
    shown_.batteryLow = 0;
}

void CFrmQmx::showRangeText(const QString& text)
{
    auto* line = item<QLabel>(res::kIdRangeText);
    // Unchanged text skips the refit.
    if (line->text() == text)
        return;
    line->setText(text);
    dlg::fitText(line);
}

void CFrmQmx::changeSettled() { control(res::kIdSet)->setEnabled(true); }

void CFrmQmx::unitLost()
{
    // Wall time for the event list. A log still running resumes; logEndedMs_ at -1 means it never
    // ended by itself.
    lostAt_ = std::time(nullptr);
    resumePath_ = resumesLog(saving_, logEndedMs_ >= 0, logEndedMs_, steadyMs()) ? logPath_ : std::string();
    lost_ = true;
    refreshHold();
}

void CFrmQmx::stopAndHide()
{
    stopAcquisition();
    // done(0) ends any exec loop before the window hides.
    done(0);
    hide();
}

void CFrmQmx::requestClose()
{
    timer_.stop();
    if (handle_ >= 0 && panel_ && panel_->thread()) {
        panel_->thread()->setClosing();
        return; // the thread reports closing; code 5 stops and hides
    }
    // Nothing attached: nothing to wind down.
    hide();
}

void CFrmQmx::closeEvent(QCloseEvent* event)
{
    // A close request never closes the window directly: requestClose hides it, now or once the
    // thread reports closing.
    event->ignore();
    requestClose();
}

void CFrmQmx::stopAcquisition()
{
    // A handle below 0 means already stopped, so a later call, such as the destructor's after
    // stopAndHide, does nothing.
    if (handle_ < 0)
        return;
    alarms_->stop();
    if (panel_)
        panel_->StopAcquisition();
    // The library lets go of the block before the unit stops.
    QmxErrMesSet(handle_, nullptr);
    QmxStop(handle_); // ends logging too
    handle_ = -1;
    setSaving(false);
}

} // namespace qmx
