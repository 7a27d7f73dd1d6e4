/*
 * Names the integer ids that link the rest of the program to the tables in Templates.cpp: dialog
 * template ids, menu ids, menu command ids and the control ids inside each dialog. A dialog or
 * menu is fetched by its id through dialogTemplate or menuTemplate, and a control inside it by the
 * id in its entry. Control ids repeat between sections (1012 is kIdSet, kIdRfSet and kIdLimitSet),
 * each use in a different dialog. The command ids start at 32771, above every control id here.
 */
#pragma once
// Resource ids of the dialog templates, menus and control ids the program uses.

namespace qmx::res {

// Dialog templates
inline constexpr int kDlgMain = 102;
inline constexpr int kDlgAbout = 130;
inline constexpr int kDlgWait = 142;
inline constexpr int kDlgDebug = 165;
inline constexpr int kDlgWaitNotice = 166;

inline constexpr int kDlgMonitor = 132;
inline constexpr int kDlgPanelRange = 133;
inline constexpr int kDlgPanelTwoTemp = 135;  // QMX-111
inline constexpr int kDlgPanelFourTemp = 136; // QMX-112
inline constexpr int kDlgPanelCounter = 137;  // QMX-131
inline constexpr int kDlgPanelHumTemp = 139;  // QMX-121
inline constexpr int kDlgPanelFourAmp = 162;  // QMX-106
inline constexpr int kDlgPanelSixTemp = 163;  // QMX-113
inline constexpr int kDlgRf = 140;            // wireless unit settings

// Menus
inline constexpr int kMenuMain = 129;
inline constexpr int kMenuMonitor = 134;
// This command sits on the monitor menu, not the main one, and is one of the command ids from
// 32771 up.
inline constexpr int kCmdSave = 32775;

// Monitor window controls
inline constexpr int kIdHold = 1009;
inline constexpr int kIdSet = 1012;
inline constexpr int kIdStatus = 1021;
inline constexpr int kIdRangeText = 1022;
inline constexpr int kIdPort = 1023;
inline constexpr int kIdBaud = 1024;
inline constexpr int kIdIntervalRange = 1031;
inline constexpr int kIdMs = 1032;
inline constexpr int kIdNewestEvent = 1076;
inline constexpr int kIdFold = 1077;
inline constexpr int kIdTimeHeader = 1078;
inline constexpr int kIdContentHeader = 1079;
// Entry i is the time cell of row i, top to bottom, in the monitor template. The values are not
// consecutive: index 7 holds 1089, and indices 8 and 9 hold 1087 and 1088. Look ids up here rather
// than computing 1080 + i.
inline constexpr int kIdTimeCells[10] = {1080, 1081, 1082, 1083, 1084, 1085, 1086, 1089, 1087, 1088};
// Entry i is the content cell beside kIdTimeCells[i], and here the values do run from 1090 to 1099
// in order.
inline constexpr int kIdContentCells[10] = {1090, 1091, 1092, 1093, 1094, 1095, 1096, 1097, 1098, 1099};

// Range-button panel controls
inline constexpr int kIdLeft = 1013;
inline constexpr int kIdRight = 1014;
inline constexpr int kIdUp = 1015;
inline constexpr int kIdDown = 1016;
inline constexpr int kIdAuto = 1017;
inline constexpr int kIdValue = 1019;
inline constexpr int kIdUnit = 1020;
inline constexpr int kIdSelA = 1025;
inline constexpr int kIdSelB = 1026;

// Channel panel controls: per channel a label, a value and a unit
inline constexpr int kIdChLabel[6] = {1018, 1021, 1024, 1027, 1033, 1036};
inline constexpr int kIdChValue[6] = {1019, 1022, 1025, 1028, 1034, 1037};
inline constexpr int kIdChUnit[6] = {1020, 1023, 1026, 1029, 1035, 1038};
// QMX-121: two values side by side
inline constexpr int kIdHumValue = 1020;
inline constexpr int kIdHumUnit = 1022;
inline constexpr int kIdTempValue = 1051;
inline constexpr int kIdTempUnit = 1021;

// Wireless unit settings dialog controls
inline constexpr int kIdRfVersion = 1006;
// 1012 is also kIdSet and kIdLimitSet; each of the three belongs to a different dialog.
inline constexpr int kIdRfSet = 1012;
inline constexpr int kIdRfFactory = 1013;
inline constexpr int kIdRfCheck = 1014;
inline constexpr int kIdRfRelayType = 1059;
inline constexpr int kIdRfBodyType = 1060;
inline constexpr int kIdRfRelayChannel = 1061;
inline constexpr int kIdRfBodyChannel = 1062;
inline constexpr int kIdRfRelayId = 1063;
inline constexpr int kIdRfBodyId = 1064;
inline constexpr int kIdRfType = 1065;
inline constexpr int kIdRfChannel = 1066;
inline constexpr int kIdRfCancel = 1068;

// Counter panel controls
inline constexpr int kIdLimitSet = 1012;
inline constexpr int kIdCounterUnit = 1020;
inline constexpr int kIdMode = 1027;
inline constexpr int kIdDc = 1028;
inline constexpr int kIdAc = 1029;
// The eight push-like radio buttons labelled 1 to 8 in the counter panel, in table order. Their
// values overlap kIdChLabel and kIdChValue, which belong to other templates.
inline constexpr int kIdChoice[8] = {1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037};
// The three hidden push-like radios that follow them in the counter panel, starting with AUTO.
inline constexpr int kIdPrescale[3] = {1038, 1039, 1040};
inline constexpr int kIdLimitUse = 1043;
inline constexpr int kIdUnder = 1044;
inline constexpr int kIdOver = 1045;
inline constexpr int kIdLimitGroup = 1046;
inline constexpr int kIdUnderLabel = 1049;
inline constexpr int kIdOverLabel = 1050;
inline constexpr int kIdCounterValue = 1071;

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
// Same value as kIdTest of the main window; the two never share a dialog.
inline constexpr int kIdDebugClear = 1072;

// MQTT publishing settings dialog
inline constexpr int kDlgMqtt = 210;
// The values 1201 to 1210 overlap the alarm ids below, but the MQTT and alarm dialogs are separate
// templates.
inline constexpr int kIdMqttEnable = 1201;
inline constexpr int kIdMqttUrl = 1202;
inline constexpr int kIdMqttPrefix = 1203;
inline constexpr int kIdMqttSite = 1204;
inline constexpr int kIdMqttQos = 1205;
inline constexpr int kIdMqttUser = 1206;
inline constexpr int kIdMqttPassword = 1207;
inline constexpr int kIdMetricsEnable = 1208;
inline constexpr int kIdMetricsAddress = 1209;
inline constexpr int kIdMetricsPort = 1210;
// Alarm settings of a unit (monitor window menu)
inline constexpr int kDlgAlarm = 170;
// Commands on the monitor menu, in its alarm popup, next to kCmdSave in the data popup.
inline constexpr int kCmdAlarmSettings = 32790;
inline constexpr int kCmdAlarmAcknowledge = 32791;
inline constexpr int kIdAlarmRule = 1200;
inline constexpr int kIdAlarmChannel = 1201;
inline constexpr int kIdAlarmCondition = 1202;
inline constexpr int kIdAlarmLevel = 1203;
inline constexpr int kIdAlarmHigh = 1204;
inline constexpr int kIdAlarmHysteresis = 1205;
inline constexpr int kIdAlarmHold = 1206;
inline constexpr int kIdAlarmNoData = 1207;
inline constexpr int kIdAlarmLatch = 1208;
inline constexpr int kIdAlarmCommand = 1209;
inline constexpr int kIdAlarmAdd = 1210;
inline constexpr int kIdAlarmUpdate = 1211;
inline constexpr int kIdAlarmRemove = 1212;

} // namespace qmx::res
