/*
 * Turns a dialog template into a QDialog. The form builds the controls inside a fixed-size client
 * widget, which sits under an optional menu bar. Button clicks and menu items reach command() by
 * control id, and combo-box activations reach onSelectionChange(). The OK and Cancel ids end the
 * dialog, and every other id goes to onCommand(). CDialogLp sets a key flag while Enter or Escape
 * is handled, so an accept or reject that the key produces is dropped, while clicks still reach
 * OnOK() and OnCancel().
 */
#include "platform/TemplateDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>

#include "res/Icons.h"
#include "res/Templates.h"

namespace qmx {

namespace {

Qt::WindowFlags flagsFor(unsigned style)
{
    if (style & dlg::kChild)
        return Qt::Widget;
    // A template without a caption returns here, so the system-menu and minimise styles only count
    // when there is a caption.
    if (!(style & dlg::kCaption))
        return Qt::Dialog | Qt::FramelessWindowHint;
    Qt::WindowFlags f = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & dlg::kSysMenu)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (style & dlg::kMinimizeBox)
        f |= Qt::WindowMinimizeButtonHint;
    return f;
}

} // namespace

TemplateDialog::TemplateDialog(int templateId, QWidget* parent,
                               const std::map<int, dlg::DialogForm::Factory>& factories)
    : QDialog(parent), template_(&dlg::dialogTemplate(templateId))
{
    setWindowFlags(flagsFor(template_->style));
    setWindowTitle(QString::fromUtf8(template_->caption));
    setWindowIcon(res::appIcon());

    auto* client = new QWidget(this);
    client_ = client;
    form_.build(*template_, client, factories);
    client->setFixedSize(form_.clientSize());
    setFont(client->font());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (template_->menu) {
        menuBar_ = dlg::buildMenuBar(dlg::menuTemplate(template_->menu), this, [this](int id) { command(id); });
        layout->setMenuBar(menuBar_);
    }
    layout->addWidget(client);
    // The dialog takes the layout's size hint and cannot be resized by the user: the client's
    // fixed size plus the menu bar's height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (template_->style & dlg::kThinBorder) {
        client->setObjectName(QStringLiteral("dialogClient"));
        client->setStyleSheet(QStringLiteral("QWidget#dialogClient { border: 1px solid black; }"));
    }

    for (const auto& [id, widget] : form_.controls()) {
        // Controls without an id (-1) get no connection, so they never produce a command.
        if (id < 0)
            continue;
        const int cid = id;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            connect(button, &QAbstractButton::clicked, this, [this, cid] { command(cid); });
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            connect(combo, &QComboBox::activated, this, [this, cid] { onSelectionChange(cid); });
    }
}

void TemplateDialog::makeApplicationWindow() { setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window); }

void TemplateDialog::command(int id)
{
    if (id == res::kIdOk)
        accept();
    else if (id == res::kIdCancel)
        reject();
    else
        onCommand(id);
}

void TemplateDialog::customEvent(QEvent* event)
{
    acceptPosted(this);
    // Program messages go to onMessage(), and any other custom event goes to QDialog.
    if (event->type() == kLpMessageEvent) {
        onMessage(*static_cast<LpMessage*>(event));
        return;
    }
    QDialog::customEvent(event);
}

void CDialogLp::accept()
{
    // A set flag means this call came from an Enter or Escape press. Clearing it here swallows
    // only that one accept.
    if (keyFlag_) {
        keyFlag_ = 0;
        return;
    }
    OnOK();
}

void CDialogLp::reject()
{
    if (keyFlag_) {
        keyFlag_ = 0;
        return;
    }
    OnCancel();
}

void CDialogLp::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        keyFlag_ = 1;
        // QDialog's own handling may press the default button or call reject(), which reaches
        // accept() or reject() above while the flag is 1.
        QDialog::keyPressEvent(event);
        // What the key did not turn into OK or Cancel must not swallow a later click.
        keyFlag_ = 0;
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace qmx
