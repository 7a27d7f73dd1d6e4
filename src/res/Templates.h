#pragma once
// Resource ids of the dialog templates, menus and control ids the program uses.

namespace qmx::res {

// Dialog templates
inline constexpr int kDlgMain = 102;
inline constexpr int kDlgAbout = 130;
inline constexpr int kDlgWait = 142;
inline constexpr int kDlgDebug = 165;
inline constexpr int kDlgWaitNotice = 166;

// Menus
inline constexpr int kMenuMain = 129;

// Main window controls and commands
inline constexpr int kIdConnect = 1000;
inline constexpr int kIdShowGraph = 1001;
inline constexpr int kIdUnitList = 1002;
inline constexpr int kIdInterval = 1003;
inline constexpr int kIdTest = 1072;
inline constexpr int kIdDebug = 1075;
inline constexpr int kCmdExit = 32771;
inline constexpr int kCmdSaveFolder = 32772;
inline constexpr int kCmdHelp = 32773;
inline constexpr int kCmdAbout = 32774;

// Common
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// Version dialog
inline constexpr int kIdAboutWeb = 1004;
inline constexpr int kIdAboutMail = 1005;
inline constexpr int kIdAboutTitle = 1006;
inline constexpr int kIdAboutQmx = 1007;
inline constexpr int kIdAboutGraph = 1008;
inline constexpr int kIdAboutFolder = 1009;

// Wait windows
inline constexpr int kIdWaitText = 1069;
inline constexpr int kIdWaitProgress = 1070;
inline constexpr int kIdNoticeText = 1100;

// Debug window
inline constexpr int kIdDebugLog = 1074;
inline constexpr int kIdDebugClear = 1072;

} // namespace qmx::res
