#pragma once
// The debug message window: a scrolling log of the device library's debug
// messages that keeps the last 500 or so.

#include "platform/TemplateDialog.h"

class QPlainTextEdit;

namespace qmx {

class clsDlgDebug : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 500;

    explicit clsDlgDebug(QWidget* owner = nullptr);
    // Appends one message (a line break is added unless it ends in one) and
    // scrolls it into view; returns the text as appended.
    QString AppendMessage(const QString& text);
    QPlainTextEdit* log() const;
    // Messages now in the log.
    int messageCount() const;

protected:
    void onCommand(int id) override;
    void accept() override;
};

} // namespace qmx
