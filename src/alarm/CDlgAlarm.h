#pragma once
// The alarm settings of one unit (template 170): its rules in a list to pick from, the fields of
// the picked rule, and add, update and remove. Bad fields are refused with a message box and
// nothing changes; "OK" takes what the fields show and saves the rules of the unit to the
// application INI file.

#include <string>
#include <vector>

#include "alarm/RuleForm.h"
#include "platform/TemplateDialog.h"

namespace qmx {

class CDlgAlarm : public CDialogLp {
    Q_OBJECT
public:
    CDlgAlarm(const ModelInfo& model, int port, std::vector<alarm::Rule> rules, std::string iniPath,
              QWidget* parent = nullptr);

    const std::vector<alarm::Rule>& rules() const { return rules_; }
    // The fields as they stand, and showing a form in them.
    RuleForm form() const;
    void setForm(const RuleForm& form);
    // The rule picked in the list; -1: a new one.
    int picked() const;
    void pick(int index);

protected:
    void onCommand(int id) override;
    void onSelectionChange(int id) override;
    void OnOK() override;

private:
    // The rule the fields give, or nullopt after the refusal was shown.
    std::optional<alarm::Rule> checked();
    void refreshList(int pickIndex);
    void enableFields();
    bool fieldsEmpty() const;

    const ModelInfo& model_;
    int port_;
    std::vector<alarm::Rule> rules_;
    std::string iniPath_;
};

} // namespace qmx
