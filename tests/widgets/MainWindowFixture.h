#pragma once
// The main window of a program installed in a private folder, with its own home,
// settings and data folders, and message boxes recorded: for the tests that go
// through the main window as a user does.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "WidgetTestSupport.h"
#include "device/MainWindow.h"

struct MainWindowFixture {
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<RecordedShell> shell;

    // Call from the test's init().
    bool setUp()
    {
        root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(root->path() + "/opt");
        QDir().mkpath(root->path() + "/home");
        QDir().mkpath(root->path() + "/data");
        qputenv("HOME", (root->path() + "/home").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root->path() + "/home/.config").toUtf8());
        QFile ini(root->path() + "/opt/GraDataIni.ini");
        shell = std::make_unique<RecordedShell>();
        return ini.open(QIODevice::WriteOnly);
    }
    // Call from the test's cleanup().
    void tearDown()
    {
        shell.reset();
        root.reset();
    }
    std::unique_ptr<qmx::CQmxControlDlg> startMain() const
    {
        qmx::MainWindowEnv env;
        env.exePath = (root->path() + "/opt/QmxControl").toStdString();
        env.driverCheck = [] { return std::nullopt; };
        auto w = std::make_unique<qmx::CQmxControlDlg>(env);
        w->settings().saveFolder = (root->path() + "/data/").toStdString();
        return w;
    }
};
