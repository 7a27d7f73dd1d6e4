#pragma once
// The modal wait dialog with its progress bar, and the please-wait notice
// shown while a unit is asked for its type.

#include <QDialog>

#include <memory>
#include <optional>

#include "monitor/CThreadLp.h"
#include "platform/TemplateDialog.h"

class QProgressBar;

namespace qmx {

class CStaticEx;

class CDlgWait : public CDialogLp {
    Q_OBJECT
public:
    CDlgWait(int durationMs, QWidget* owner);
    ~CDlgWait() override;
    // Runs the dialog until its wait thread says the time is up. Returns 0.
    virtual int ShowFor(int durationMs);

    QProgressBar* progress() const;

protected:
    void onMessage(const LpMessage& message) override;
    void showEvent(QShowEvent* event) override;

private:
    int duration_;
    std::unique_ptr<CThreadWait> thread_;
};

// Text of the notice for step @p n (n modulo 4 dots); nullopt for negative n.
std::optional<const char*> waitNoticeText(int n);

class clsDlgWaiteForModless : public TemplateDialog {
    Q_OBJECT
public:
    explicit clsDlgWaiteForModless(QWidget* owner);
    void SetStep(int n);
    CStaticEx* textControl() const;
};

} // namespace qmx
