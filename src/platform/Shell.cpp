#include "platform/Shell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "platform/Termination.h"

namespace qmx::ui {

namespace {

QUrl urlOf(const QString& target)
{
    return target.contains(':') && !target.startsWith('/') ? QUrl(target) : QUrl::fromLocalFile(target);
}

// Opens @p target through xdg-open and watches it: it ends with a non-zero code when it finds
// no handler for the file, or no file. Without xdg-open, Qt's own way (a portal, say) is tried.
void openWatched(const QString& target, std::function<void()> failed)
{
    const QString launcher = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (launcher.isEmpty()) {
        if (!QDesktopServices::openUrl(urlOf(target)))
            failed();
        return;
    }
    // Kept until it ends; a handler it runs in the foreground (a browser) may outlive the program.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0)
            failed();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failed();
        process->deleteLater();
    });
    process->start(launcher, {target.startsWith('/') ? target : urlOf(target).toString()});
}

ShellHooks defaults()
{
    ShellHooks h;
    h.message = [](QWidget* owner, const QString& text, const QString& caption, Icon icon) {
        // On the heap: the owner may go while the box is up (the program is closing), and takes
        // its children with it.
        const QPointer<QMessageBox> box = new QMessageBox(
            icon == Icon::Stop ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
        box->setWindowFlags(messageBoxFlags());
        box->exec();
        delete box.data();
    };
    h.open = [](const QString& target) { return QDesktopServices::openUrl(urlOf(target)); };
    h.openChecked = openWatched;
    h.chooseFolder = [](QWidget* owner, const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    };
    return h;
}

} // namespace

ShellHooks& shell()
{
    static ShellHooks hooks = defaults();
    return hooks;
}

void resetShell() { shell() = defaults(); }

QString displayText(const QString& text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t;
}

QString displayText(const char* text) { return displayText(QString::fromUtf8(text)); }

QString applicationName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("QmxControl") : name;
}

Qt::WindowFlags messageBoxFlags()
{
    // A title and a close box: nothing to minimise or maximise.
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

void messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon)
{
    // Nothing more is said once the program is to end: no one would be there to answer.
    if (closingRequested())
        return;
    shell().message(owner, displayText(text), caption, icon);
}

void appMessageBox(QWidget* owner, const QString& text, Icon icon) { messageBox(owner, text, applicationName(), icon); }

bool openWithDesktop(const QString& target) { return shell().open(target); }

void openWithDesktop(const QString& target, std::function<void()> failed)
{
    shell().openChecked(target, std::move(failed));
}

} // namespace qmx::ui
