#pragma once
// The desktop services the program uses: message boxes, opening a file or
// address with the desktop's handler, and the folder chooser. Each goes
// through a replaceable hook so tests can watch them without a desktop.

#include <QString>
#include <Qt>

#include <functional>

class QWidget;

namespace qmx::ui {

enum class Icon { None, Stop };

struct ShellHooks {
    std::function<void(QWidget* owner, const QString& text, const QString& caption, Icon icon)> message;
    std::function<bool(const QString& target)> open; // a local path or an address ("mailto:", "https:")
    // The same, for a caller that must know when nothing opened: @p failed is called, now or
    // once the desktop's launcher has given up (no launcher, no handler, no such file).
    std::function<void(const QString& target, std::function<void()> failed)> openChecked;
    std::function<QString(QWidget* owner, const QString& title, const QString& start)> chooseFolder;
};

// The hooks in force; the defaults show real dialogs and call the desktop.
ShellHooks& shell();
// Restores the default hooks.
void resetShell();

// "\r\n" -> "\n" for the toolkit.
QString displayText(const char* text);
QString displayText(const QString& text);

// The application name: the executable's file name without extension.
QString applicationName();

// The title-bar buttons of a message box: a close box, no minimise or maximise box.
Qt::WindowFlags messageBoxFlags();

// Shorthands for the hooks; a message asked for once the program is to end is not shown.
void messageBox(QWidget* owner, const QString& text, const QString& caption = QString(), Icon icon = Icon::None);
void appMessageBox(QWidget* owner, const QString& text, Icon icon = Icon::Stop); // caption: application name
bool openWithDesktop(const QString& target);
void openWithDesktop(const QString& target, std::function<void()> failed);

} // namespace qmx::ui
