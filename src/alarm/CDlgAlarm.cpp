/*
 * Edits a copy of one unit's rules. The rule combo lists each rule's text, with its command if it
 * has one, followed by a final "new" entry. Picking a rule fills the fields through formOfRule;
 * picking the new entry clears them. Add, update and OK all pass the fields through checkRuleForm.
 * A refusal shows a message box and leaves rules_ unchanged. OK writes the whole of rules_ with
 * saveUnitRules and closes the dialog only when that save succeeds.
 */
#include "alarm/CDlgAlarm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "platform/Shell.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

// form() clamps the condition combo's index to 0..kConditions-1 before casting it to Condition.
constexpr int kConditions = 4;

QString text(const std::string& s) { return QString::fromStdString(s); }

} // namespace

CDlgAlarm::CDlgAlarm(const ModelInfo& model, int port, std::vector<alarm::Rule> rules, std::string iniPath,
                     QWidget* parent)
    : CDialogLp(res::kDlgAlarm, parent), model_(model), port_(port), rules_(std::move(rules)),
      iniPath_(std::move(iniPath))
{
    // The title shows the caption, the model name and the port, e.g. port 3 gives "… COM3)".
    setWindowTitle(QStringLiteral("%1 (%2 COM%3)")
                       .arg(QString::fromUtf8(dialogTemplate().caption), QString::fromUtf8(model.name))
                       .arg(port));
    auto* channel = item<QComboBox>(res::kIdAlarmChannel);
    // Combo entry c-1 stands for channel c; form() adds 1 and setForm subtracts 1 to match this.
    for (int c = 1; c <= model.channelCount(); ++c)
        channel->addItem(QStringLiteral("CH%1 (%2)").arg(c).arg(QString::fromUtf8(model.channels[c - 1].unit)));
    auto* condition = item<QComboBox>(res::kIdAlarmCondition);
    for (const char* c : str::kAlarmConditions)
        condition->addItem(QString::fromUtf8(c));
    // With no rules, -1 selects the trailing new entry.
    refreshList(rules_.empty() ? -1 : 0);
}

int CDlgAlarm::picked() const
{
    const int i = item<QComboBox>(res::kIdAlarmRule)->currentIndex();
    // The new entry has index rules_.size(), so it maps to -1, just as no selection does.
    return i >= 0 && i < static_cast<int>(rules_.size()) ? i : -1;
}

void CDlgAlarm::pick(int index)
{
    auto* list = item<QComboBox>(res::kIdAlarmRule);
    // An index out of range lands on the last item, the new entry. The fields are then refilled
    // directly, so they always match the pick.
    list->setCurrentIndex(index >= 0 && index < static_cast<int>(rules_.size()) ? index : list->count() - 1);
    onSelectionChange(res::kIdAlarmRule);
}

void CDlgAlarm::refreshList(int pickIndex)
{
    auto* list = item<QComboBox>(res::kIdAlarmRule);
    list->clear();
    for (const alarm::Rule& r : rules_)
        list->addItem(text(r.command.empty() ? r.text : r.text + "  → " + r.command));
    // The new entry is always last, so the list holds rules_.size()+1 items.
    list->addItem(QString::fromUtf8(str::kAlarmNew));
    pick(pickIndex);
}

RuleForm CDlgAlarm::form() const
{
    RuleForm f;
    f.channel = item<QComboBox>(res::kIdAlarmChannel)->currentIndex() + 1;
    f.condition = static_cast<alarm::Condition>(
        std::clamp(item<QComboBox>(res::kIdAlarmCondition)->currentIndex(), 0, kConditions - 1));
    // Trimming makes a field of spaces count as empty.
    auto field = [this](int id) { return item<QLineEdit>(id)->text().trimmed().toStdString(); };
    f.level = field(res::kIdAlarmLevel);
    f.high = field(res::kIdAlarmHigh);
    f.hysteresis = field(res::kIdAlarmHysteresis);
    f.hold = field(res::kIdAlarmHold);
    f.noData = field(res::kIdAlarmNoData);
    f.command = field(res::kIdAlarmCommand);
    f.latch = item<QCheckBox>(res::kIdAlarmLatch)->isChecked();
    return f;
}

void CDlgAlarm::setForm(const RuleForm& f)
{
    item<QComboBox>(res::kIdAlarmChannel)->setCurrentIndex(f.channel - 1);
    item<QComboBox>(res::kIdAlarmCondition)->setCurrentIndex(static_cast<int>(f.condition));
    item<QLineEdit>(res::kIdAlarmLevel)->setText(text(f.level));
    item<QLineEdit>(res::kIdAlarmHigh)->setText(text(f.high));
    item<QLineEdit>(res::kIdAlarmHysteresis)->setText(text(f.hysteresis));
    item<QLineEdit>(res::kIdAlarmHold)->setText(text(f.hold));
    item<QLineEdit>(res::kIdAlarmNoData)->setText(text(f.noData));
    item<QLineEdit>(res::kIdAlarmCommand)->setText(text(f.command));
    item<QCheckBox>(res::kIdAlarmLatch)->setChecked(f.latch);
    enableFields();
}

void CDlgAlarm::enableFields()
{
    const auto c = form().condition;
    // NoData uses only the no-data field. Every other condition uses the level, hysteresis and
    // hold fields, and only Outside uses the high field.
    const bool levels = c != alarm::Condition::NoData;
    control(res::kIdAlarmLevel)->setEnabled(levels);
    control(res::kIdAlarmHigh)->setEnabled(c == alarm::Condition::Outside);
    control(res::kIdAlarmHysteresis)->setEnabled(levels);
    control(res::kIdAlarmHold)->setEnabled(levels);
    control(res::kIdAlarmNoData)->setEnabled(!levels);
    // Update and remove need an existing rule, not the new entry.
    control(res::kIdAlarmUpdate)->setEnabled(picked() >= 0);
    control(res::kIdAlarmRemove)->setEnabled(picked() >= 0);
}

bool CDlgAlarm::fieldsEmpty() const
{
    const RuleForm f = form();
    // Channel, condition and latch always hold a value, so they are not counted.
    return f.level.empty() && f.high.empty() && f.hysteresis.empty() && f.hold.empty() && f.noData.empty() &&
           f.command.empty();
}

std::optional<alarm::Rule> CDlgAlarm::checked()
{
    FormCheck c = checkRuleForm(form(), model_, port_);
    if (!c.rule)
        ui::messageBox(this, ui::displayText(c.message.c_str()), ui::applicationName(), ui::Icon::Stop);
    return c.rule;
}

void CDlgAlarm::onSelectionChange(int id)
{
    if (id == res::kIdAlarmRule) {
        const int i = picked();
        // The new entry shows a default form with empty fields.
        setForm(i >= 0 ? formOfRule(rules_[static_cast<std::size_t>(i)]) : RuleForm{});
    } else if (id == res::kIdAlarmCondition) {
        enableFields();
    }
}

void CDlgAlarm::onCommand(int id)
{
    switch (id) {
    case res::kIdAlarmAdd:
        if (auto rule = checked()) {
            rules_.push_back(std::move(*rule));
            // The appended rule is selected at its place at the end.
            refreshList(static_cast<int>(rules_.size()) - 1);
        }
        break;
    case res::kIdAlarmUpdate:
        if (const int i = picked(); i >= 0)
            if (auto rule = checked()) {
                rules_[static_cast<std::size_t>(i)] = std::move(*rule);
                refreshList(i);
            }
        break;
    case res::kIdAlarmRemove:
        if (const int i = picked(); i >= 0) {
            rules_.erase(rules_.begin() + i);
            // This selects the rule that moved into the removed one's place, or the one before it
            // when the last was removed. E.g. removing index 2 of 3 selects 1; removing the only
            // rule gives -1, the new entry.
            refreshList(std::min(i, static_cast<int>(rules_.size()) - 1));
        }
        break;
    default:
        break;
    }
}

void CDlgAlarm::OnOK()
{
    // "OK" takes what the fields show: a new rule typed in, or a change to the picked one.
    const int i = picked();
    // Text and command are compared because the rule text is built from the fields. Fields that do
    // not check give no rule, so same is false and checked() shows the refusal below.
    const FormCheck now = checkRuleForm(form(), model_, port_);
    const bool same = i >= 0 && now.rule && now.rule->text == rules_[static_cast<std::size_t>(i)].text &&
                      now.rule->command == rules_[static_cast<std::size_t>(i)].command;
    // With the new entry selected, empty fields mean nothing was typed, and the rules are saved as
    // they are.
    const bool changed = i >= 0 ? !same : !fieldsEmpty();
    if (changed) {
        auto rule = checked();
        if (!rule)
            return;
        if (i >= 0)
            rules_[static_cast<std::size_t>(i)] = std::move(*rule);
        else
            rules_.push_back(std::move(*rule));
    }
    // Saving happens even when nothing changed. A failure names the INI path and keeps the dialog
    // open.
    if (!saveUnitRules(iniPath_, model_.code, port_, rules_)) {
        ui::messageBox(this, ui::displayText(str::kAlarmNotSaved) + QString::fromStdString(iniPath_),
                       ui::applicationName(), ui::Icon::Stop);
        return;
    }
    QDialog::accept();
}

} // namespace qmx
