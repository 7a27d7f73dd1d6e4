/*
 * A non-modal debug log that deletes itself when closed. AppendMessage drops the oldest line once
 * the log passes kMaxLines messages. Each message is kept with a CRLF ending, shown with plain
 * line breaks, and scrolled into view.
 */
#include "diag/DebugWindow.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "res/Templates.h"

namespace qmx {

clsDlgDebug::clsDlgDebug(QWidget* owner) : TemplateDialog(res::kDlgDebug, owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    log()->setLineWrapMode(QPlainTextEdit::NoWrap);
    log()->setReadOnly(false);
    log()->setUndoRedoEnabled(false);
}

QPlainTextEdit* clsDlgDebug::log() const { return item<QPlainTextEdit>(res::kIdDebugLog); }

// The final line break leaves an empty last block, which is not a message.
int clsDlgDebug::messageCount() const { return log()->document()->blockCount() - 1; }

QString clsDlgDebug::AppendMessage(const QString& text)
{
    QTextDocument* doc = log()->document();
    // Every message ends with a line break, so there is one block more than messages.
    if (doc->blockCount() - 1 > kMaxLines) {
        QTextCursor first(doc->firstBlock());
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    QString appended = text;
    // The returned text always ends in CRLF; the document only ever holds "\n".
    if (!appended.endsWith(QStringLiteral("\r\n")))
        appended += QStringLiteral("\r\n");
    QString shown = appended;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextCursor end(doc);
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
    log()->setTextCursor(end);
    log()->ensureCursorVisible();
    return appended;
}

void clsDlgDebug::onCommand(int id)
{
    if (id == res::kIdDebugClear)
        log()->clear();
}

void clsDlgDebug::accept()
{
    // "OK" destroys the window; the object goes with it.
    QDialog::accept();
    // close() with WA_DeleteOnClose deletes the object, so nothing may use it after accept.
    close();
}

} // namespace qmx
