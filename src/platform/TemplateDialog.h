#pragma once
// A dialog built from a template: its controls are found by id, button
// clicks and menu commands arrive as commands, posted program messages
// arrive in onMessage() on the user interface thread.

#include <QDialog>

#include <map>

#include "platform/DialogTemplate.h"
#include "qmx/PostEvent.h"

class QMenuBar;

namespace qmx {

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(int templateId, QWidget* parent, const std::map<int, dlg::DialogForm::Factory>& factories = {});

    QWidget* control(int id) const { return form_.control(id); }
    template <class T>
    T* item(int id) const
    {
        return form_.item<T>(id);
    }
    QMenuBar* menuBar() const { return menuBar_; }
    // The widget that holds the template's controls (its size is the template's client area).
    QWidget* client() const { return client_; }
    const dlg::DialogForm& form() const { return form_; }
    const dlg::Template& dialogTemplate() const { return *template_; }

    // Runs the command of a control or menu item, as a click would.
    void command(int id);
    // Reports a selection change of a combo box, as the user's choice would.
    void selectionChange(int id) { onSelectionChange(id); }

protected:
    // Makes this a top-level window of the normal type with its own taskbar entry (the main
    // window, the monitor windows) instead of a dialog kept with another window. Before show.
    void makeApplicationWindow();
    // Button 1 is OK, button 2 Cancel; everything else comes here.
    virtual void onCommand(int id) { (void)id; }
    // The user chose another entry in a drop-down list or combo box.
    virtual void onSelectionChange(int id) { (void)id; }
    virtual void onMessage(const LpMessage& message) { (void)message; }
    void customEvent(QEvent* event) override;

private:
    const dlg::Template* template_;
    dlg::DialogForm form_;
    QMenuBar* menuBar_ = nullptr;
    QWidget* client_ = nullptr;
};

// The common base of the program's dialogs: Enter and Escape never end it.
// A key-down of either sets the key flag while the key is handled, and an OK
// or Cancel that the key produces is swallowed; the buttons and the close box
// still work.
class CDialogLp : public TemplateDialog {
    Q_OBJECT
public:
    using TemplateDialog::TemplateDialog;
    int keyFlag() const { return keyFlag_; }

    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    virtual void OnOK() { QDialog::accept(); }
    virtual void OnCancel() { QDialog::reject(); }

private:
    int keyFlag_ = 0;
};

} // namespace qmx
