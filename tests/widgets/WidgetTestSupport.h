/*
 * Replaces the program's desktop hooks with recorders: building a RecordedShell points the
 * message, open, openChecked and chooseFolder hooks of qmx::ui::shell() at lambdas that append to
 * its lists, and destroying it calls qmx::ui::resetShell(). The lambdas capture this, so the
 * instance must stay alive while any hook can still be called.
 */
#pragma once
// Helpers for the widget tests: the desktop hooks recorded instead of shown.

#include <QString>
#include <QStringList>

#include "platform/Shell.h"

struct RecordedShell {
    struct Message {
        QString text;
        QString caption;
        qmx::ui::Icon icon;
    };
    QList<Message> messages;
    QStringList opened;
    QStringList folderTitles;
    QString folderAnswer; // what the folder chooser answers; empty = cancelled

    RecordedShell()
    {
        auto& h = qmx::ui::shell();
        h.message = [this](QWidget*, const QString& text, const QString& caption, qmx::ui::Icon icon) {
            messages.append({text, caption, icon});
        };
        h.open = [this](const QString& target) {
            opened.append(target);
            return true;
        };
        // The callback passed with the target is ignored, so it is never run.
        h.openChecked = [this](const QString& target, const std::function<void()>&) { opened.append(target); };
        h.chooseFolder = [this](QWidget*, const QString& title, const QString&) {
            folderTitles.append(title);
            return folderAnswer;
        };
    }
    ~RecordedShell() { qmx::ui::resetShell(); }
    QStringList texts() const
    {
        QStringList t;
        for (const auto& m : messages)
            t.append(m.text);
        return t;
    }
};
