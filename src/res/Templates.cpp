// Dialog templates and menus: controls, ids, texts and rectangles in dialog units.
#include "res/Templates.h"

#include <stdexcept>

#include "platform/DialogTemplate.h"
#include "res/Strings.h"

namespace qmx::dlg {

namespace {

using K = Kind;

// Builds the table of every dialog once, on the first call, as a function-local static, and
// returns a const reference to it, so any reference dialogTemplate hands out stays valid until the
// program ends. Each entry gives the dialog id, its caption, a font face and size, width and
// height in dialog units, style flags, a menu id or 0, then its controls. Each control gives its
// kind, its id, its text, its rectangle and optional flags. The id is -1 for controls with no id
// of their own, such as fixed labels, group frames and the icon.
const std::vector<Template>& templates()
{
    // clang-format off
    static const std::vector<Template> all = {
        {res::kDlgMain, "QmxControl", "ＭＳ Ｐゴシック", 9, 155, 45, kCaption | kSysMenu | kMinimizeBox, res::kMenuMain,
         {
             {K::Static, -1, "接続機器", 3, 3, 31, 11},
             {K::ComboDropDown, res::kIdUnitList, "", 34, 2, 70, 61},
             {K::Button, res::kIdConnect, "接続", 112, 2, 40, 38},
             {K::Button, res::kIdShowGraph, "グラフ表示", 6, 21, 96, 18},
             {K::Button, res::kIdDebug, "Debug", 0, 18, 36, 12},
             // Never shown: the interval field with its labels and the "TEST" button.
             {K::Edit, res::kIdInterval, "", 6, 24, 42, 16, kHidden},
             {K::Static, -1, "インターバル：", 6, 14, 50, 8, kHidden},
             {K::Static, -1, "ms", 50, 28, 10, 8, kHidden},
             {K::Static, -1, "(100～60000ms)", 62, 28, 50, 8, kHidden},
             {K::Button, res::kIdTest, "TEST", 6, 30, 37, 14, kHidden},
         }},
        {res::kDlgAbout, "quomaxコントローラーバージョン情報", "ＭＳ ゴシック", 9, 185, 88, kCaption | kSysMenu | kModalFrame, 0,
         {
             {K::Icon, -1, "", 4, 6, 21, 21},
             {K::Static, res::kIdAboutTitle, "version", 29, 4, 151, 10},
             {K::Static, res::kIdAboutQmx, "QMX.DLL version", 29, 14, 151, 10},
             {K::Static, res::kIdAboutGraph, "GRAPH.DLL version", 29, 24, 151, 10},
             {K::Static, res::kIdAboutFolder, "GRAPH.DLL version", 29, 34, 151, 11},
             {K::Static, -1, str::kMakerNotice, 27, 48, 144, 10},
             {K::Static, res::kIdAboutWeb, "url", 1, 63, 115, 10, kNotify | kVCenter},
             {K::Static, res::kIdAboutMail, "mail", 1, 74, 99, 10, kNotify | kVCenter},
             {K::DefButton, res::kIdOk, "OK", 129, 66, 53, 18},
         }},
        {res::kDlgWait, "", "ＭＳ Ｐゴシック", 9, 176, 50, kThinBorder, 0,
         {
             {K::Static, res::kIdWaitText, "しばらくおまちください．．．", 7, 7, 162, 19, kCenter},
             {K::Progress, res::kIdWaitProgress, "", 7, 29, 162, 14},
         }},
        {res::kDlgDebug, "Dialog", "MS Shell Dlg", 8, 304, 381, kCaption | kSysMenu | kModalFrame, 0,
         {
             {K::EditMulti, res::kIdDebugLog, "", 12, 6, 288, 354, kBorder},
             {K::DefButton, res::kIdOk, "OK", 252, 366, 50, 14},
             {K::Button, res::kIdDebugClear, "Clear", 186, 366, 48, 12},
         }},
        {res::kDlgWaitNotice, "通知", "MS Shell Dlg", 8, 202, 51, kCaption | kModalFrame, 0,
         {
             {K::Static, res::kIdNoticeText, "Static", 6, 6, 186, 36},
         }},
        {res::kDlgMonitor, "FrmQmx", "ＭＳ Ｐゴシック", 9, 223, 187, kCaption | kSysMenu | kMinimizeBox | kModalFrame, res::kMenuMonitor,
         {
             {K::Static, res::kIdStatus, "Static", 1, 13, 48, 12},
             {K::Static, res::kIdPort, "Static", 50, 13, 35, 12},
             {K::Static, res::kIdBaud, "Static", 86, 13, 32, 12},
             {K::Static, res::kIdRangeText, "", 1, 25, 220, 12},
             {K::Static, res::kIdIntervalRange, "インターバル(100～60000ms)", 118, 1, 73, 10},
             {K::Edit, res::kIdInterval, "", 120, 12, 31, 12, kBorder},
             {K::Static, res::kIdMs, "ms", 155, 12, 11, 12},
             {K::Button, res::kIdSet, "SET", 171, 11, 20, 12},
             {K::Button, res::kIdHold, "HOLD", 195, 1, 27, 22},
             {K::Button, res::kIdFold, "+", 0, 42, 11, 10},
             {K::Static, res::kIdNewestEvent, "", 10, 40, 210, 12},
             {K::Static, res::kIdTimeHeader, "時間", 6, 54, 48, 12, kCenter},
             {K::Static, res::kIdContentHeader, "内容", 54, 54, 162, 12, kCenter},
             {K::Static, res::kIdTimeCells[0], "", 6, 66, 48, 12}, {K::Static, res::kIdContentCells[0], "", 54, 66, 162, 12},
             {K::Static, res::kIdTimeCells[1], "", 6, 78, 48, 12}, {K::Static, res::kIdContentCells[1], "", 54, 78, 162, 12},
             {K::Static, res::kIdTimeCells[2], "", 6, 90, 48, 12}, {K::Static, res::kIdContentCells[2], "", 54, 90, 162, 12},
             {K::Static, res::kIdTimeCells[3], "", 6, 102, 48, 12}, {K::Static, res::kIdContentCells[3], "", 54, 102, 162, 12},
             {K::Static, res::kIdTimeCells[4], "", 6, 113, 48, 12}, {K::Static, res::kIdContentCells[4], "", 54, 113, 162, 12},
             {K::Static, res::kIdTimeCells[5], "", 6, 125, 48, 12}, {K::Static, res::kIdContentCells[5], "", 54, 125, 162, 12},
             {K::Static, res::kIdTimeCells[6], "", 6, 137, 48, 12}, {K::Static, res::kIdContentCells[6], "", 54, 137, 162, 12},
             {K::Static, res::kIdTimeCells[7], "", 6, 149, 48, 12}, {K::Static, res::kIdContentCells[7], "", 54, 149, 162, 12},
             {K::Static, res::kIdTimeCells[8], "", 6, 162, 48, 12}, {K::Static, res::kIdContentCells[8], "", 54, 162, 162, 12},
             {K::Static, res::kIdTimeCells[9], "", 6, 174, 48, 12}, {K::Static, res::kIdContentCells[9], "", 54, 174, 162, 12},
         }},
        {res::kDlgPanelRange, "", "ＭＳ Ｐゴシック", 9, 221, 52, kChild, 0,
         {
             {K::Static, res::kIdValue, "0", 2, 0, 189, 38, kRight | kVCenter},
             {K::Static, res::kIdUnit, "mV", 193, 19, 26, 18, kVCenter},
             {K::Button, res::kIdAuto, "AUTO", 4, 39, 27, 12},
             {K::Button, res::kIdUp, "▲", 31, 39, 27, 12},
             {K::Button, res::kIdDown, "▼", 57, 39, 27, 12},
             {K::Button, res::kIdLeft, "＜", 177, 39, 14, 12},
             {K::Button, res::kIdRight, "＞", 191, 39, 14, 12},
             {K::Radio, res::kIdSelA, "SelA", 87, 39, 45, 12, kHidden},
             {K::Radio, res::kIdSelB, "SelB", 131, 39, 43, 12, kHidden},
             {K::Group, -1, "Static", 133, 40, 13, 11, kHidden},
         }},
        {res::kDlgRf, "無線ユニット設定", "ＭＳ Ｐゴシック", 9, 261, 129, kCaption | kModalFrame, 0,
         {
             {K::Static, 1056, "無線ユニット", 60, 7, 54, 14, kCenter},
             {K::Static, 1057, "本体", 128, 7, 54, 14, kCenter},
             {K::Static, 1058, "設定", 188, 7, 54, 14, kCenter},
             {K::Static, 1053, "周波数タイプ", 8, 24, 48, 14},
             {K::Static, 1054, "周波数", 8, 46, 48, 14},
             {K::Static, 1055, "受信ID", 8, 68, 48, 14},
             {K::Static, res::kIdRfRelayType, "", 60, 24, 54, 14},
             {K::Static, res::kIdRfBodyType, "", 128, 24, 54, 14},
             {K::Static, res::kIdRfRelayChannel, "", 60, 46, 54, 14},
             {K::Static, res::kIdRfBodyChannel, "", 128, 46, 54, 14},
             {K::Static, res::kIdRfRelayId, "", 60, 68, 54, 14},
             {K::Static, res::kIdRfBodyId, "", 128, 68, 54, 14},
             {K::ComboDropDown, res::kIdRfType, "", 196, 24, 54, 98},
             {K::ComboDropDown, res::kIdRfChannel, "", 196, 46, 54, 76},
             {K::Button, res::kIdRfSet, "Set", 82, 98, 52, 24},
             {K::Button, res::kIdRfCancel, "Cancel", 134, 98, 52, 24},
             {K::Static, res::kIdRfVersion, "", 7, 108, 25, 14},
             {K::Button, res::kIdRfFactory, "出荷設定", 202, 74, 52, 24, kHidden},
             {K::Button, res::kIdRfCheck, "通信チェック", 202, 98, 52, 24, kHidden},
         }},
        // The channel panels: per channel a label, a value and its unit.
        {res::kDlgPanelFourTemp, "", "ＭＳ Ｐゴシック", 9, 230, 153, kChild, 0,
         {
             {K::Static, 1018, "CH1", 2, 2, 26, 34, kVCenter}, {K::Static, 1019, "0", 32, 2, 163, 34, kRight | kVCenter}, {K::Static, 1020, "℃", 199, 14, 22, 26, kVCenter},
             {K::Static, 1021, "CH2", 2, 38, 26, 34, kVCenter}, {K::Static, 1022, "0", 32, 38, 163, 34, kRight | kVCenter}, {K::Static, 1023, "℃", 199, 49, 25, 26, kVCenter},
             {K::Static, 1024, "CH3", 2, 74, 26, 34, kVCenter}, {K::Static, 1025, "0", 32, 74, 163, 34, kRight | kVCenter}, {K::Static, 1026, "℃", 199, 85, 24, 26, kVCenter},
             {K::Static, 1027, "CH4", 2, 110, 26, 34, kVCenter}, {K::Static, 1028, "0", 32, 110, 163, 34, kRight | kVCenter}, {K::Static, 1029, "℃", 199, 122, 23, 26, kVCenter},
         }},
        {res::kDlgPanelFourAmp, "", "ＭＳ Ｐゴシック", 9, 223, 144, kChild, 0,
         {
             {K::Static, 1018, "CH1", 4, 0, 26, 34, kVCenter}, {K::Static, 1019, "0", 33, 0, 163, 34, kRight | kVCenter}, {K::Static, 1020, "mA", 199, 7, 22, 26, kVCenter},
             {K::Static, 1021, "CH2", 3, 34, 26, 34, kVCenter}, {K::Static, 1022, "0", 33, 34, 163, 34, kRight | kVCenter}, {K::Static, 1023, "mA", 198, 41, 25, 26, kVCenter},
             {K::Static, 1024, "CH3", 3, 70, 26, 34, kVCenter}, {K::Static, 1025, "0", 33, 70, 163, 34, kRight | kVCenter}, {K::Static, 1026, "mA", 199, 75, 24, 26, kVCenter},
             {K::Static, 1027, "CH4", 3, 106, 26, 34, kVCenter}, {K::Static, 1028, "0", 33, 106, 163, 34, kRight | kVCenter}, {K::Static, 1029, "mA", 200, 110, 23, 26, kVCenter},
         }},
        {res::kDlgPanelSixTemp, "", "ＭＳ Ｐゴシック", 9, 223, 218, kChild, 0,
         {
             {K::Static, 1018, "CH1", 4, 0, 26, 34, kVCenter}, {K::Static, 1019, "0", 33, 0, 163, 34, kRight | kVCenter}, {K::Static, 1020, "℃", 199, 7, 22, 26, kVCenter},
             {K::Static, 1021, "CH2", 3, 34, 26, 34, kVCenter}, {K::Static, 1022, "0", 33, 34, 163, 34, kRight | kVCenter}, {K::Static, 1023, "℃", 198, 41, 25, 26, kVCenter},
             {K::Static, 1024, "CH3", 3, 70, 26, 34, kVCenter}, {K::Static, 1025, "0", 33, 70, 163, 34, kRight | kVCenter}, {K::Static, 1026, "℃", 199, 75, 24, 26, kVCenter},
             {K::Static, 1027, "CH4", 3, 106, 26, 34, kVCenter}, {K::Static, 1028, "0", 33, 106, 163, 34, kRight | kVCenter}, {K::Static, 1029, "℃", 200, 110, 23, 26, kVCenter},
             {K::Static, 1033, "CH5", 2, 142, 26, 34, kVCenter}, {K::Static, 1034, "0", 33, 142, 163, 34, kRight | kVCenter}, {K::Static, 1035, "℃", 199, 146, 23, 26, kVCenter},
             {K::Static, 1036, "CH6", 2, 178, 26, 34, kVCenter}, {K::Static, 1037, "0", 33, 178, 163, 34, kRight | kVCenter}, {K::Static, 1038, "℃", 199, 182, 23, 26, kVCenter},
         }},
        {res::kDlgPanelTwoTemp, "", "ＭＳ Ｐゴシック", 9, 227, 77, kChild, 0,
         {
             {K::Static, 1018, "CH1", 2, 0, 26, 34, kVCenter}, {K::Static, 1019, "0", 32, 0, 163, 34, kRight | kVCenter}, {K::Static, 1020, "℃", 199, 12, 25, 26, kVCenter},
             {K::Static, 1021, "CH2", 2, 38, 26, 35, kVCenter}, {K::Static, 1022, "0", 32, 37, 163, 34, kRight | kVCenter}, {K::Static, 1023, "℃", 199, 48, 23, 26, kVCenter},
         }},
        {res::kDlgPanelHumTemp, "", "ＭＳ Ｐゴシック", 9, 229, 45, kChild, 0,
         {
             {K::Static, res::kIdTempValue, "", 1, 2, 84, 40, kRight | kVCenter},
             {K::Static, res::kIdTempUnit, "℃", 86, 16, 24, 26, kVCenter},
             {K::Static, res::kIdHumValue, "", 113, 2, 84, 40, kRight | kVCenter},
             {K::Static, res::kIdHumUnit, "％", 203, 16, 24, 26, kVCenter},
         }},
        // The counter panel.
        {res::kDlgPanelCounter, "", "ＭＳ Ｐゴシック", 9, 225, 98, kChild, 0,
         {
             {K::Static, -1, "モード", 2, 1, 21, 13, kVCenter},
             {K::ComboList, res::kIdMode, "", 26, 1, 97, 98},
             {K::Radio, res::kIdDc, "DC", 158, 1, 30, 12, kGroupStart | kPushLike},
             {K::Radio, res::kIdAc, "AC", 188, 1, 30, 12, kPushLike},
             {K::Static, res::kIdCounterValue, "0000000000", 2, 16, 181, 41, kRight | kVCenter | kGroupStart},
             {K::Static, res::kIdCounterUnit, "Hz", 186, 29, 33, 26, kVCenter},
             {K::Radio, 1030, "1", 2, 59, 40, 18, kGroupStart | kPushLike | kMultiLine},
             {K::Radio, 1031, "2", 42, 59, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1032, "3", 82, 59, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1033, "4", 122, 59, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1034, "5", 2, 77, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1035, "6", 42, 77, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1036, "7", 82, 77, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1037, "8", 122, 77, 40, 18, kPushLike | kMultiLine},
             {K::Radio, 1038, "AUTO", 181, 60, 40, 12, kGroupStart | kPushLike | kHidden},
             {K::Radio, 1039, "1/1φ", 181, 72, 40, 12, kPushLike | kHidden},
             {K::Radio, 1040, "1/64φ", 181, 84, 40, 12, kPushLike | kHidden},
             {K::Group, res::kIdLimitGroup, "UNDER/OVER", 88, 60, 128, 36, kGroupStart},
             {K::CheckBox, res::kIdLimitUse, "使用する", 173, 68, 38, 10},
             {K::Static, res::kIdUnderLabel, "UNDER", 91, 67, 38, 8, kCenter},
             {K::Static, res::kIdOverLabel, "OVER", 133, 67, 38, 8, kCenter},
             {K::Edit, res::kIdUnder, "", 91, 77, 38, 14, kBorder},
             {K::Edit, res::kIdOver, "", 133, 77, 38, 14, kBorder},
             {K::Button, res::kIdLimitSet, "設定", 177, 80, 35, 12},
             {K::Group, -1, "Static", 106, 39, 13, 11, kHidden},
             {K::Group, -1, "Static", 99, 24, 14, 12, kHidden},
             {K::Group, -1, "Static", 130, 27, 13, 11, kHidden},
         }},
        // MQTT publishing settings.
        {res::kDlgMqtt, "MQTT 送信設定", "ＭＳ Ｐゴシック", 9, 236, 186, kCaption | kSysMenu | kModalFrame, 0,
         {
             {K::CheckBox, res::kIdMqttEnable, "MQTT ブローカーへ送信する", 8, 7, 220, 10},
             {K::Static, -1, "ブローカー URL", 8, 24, 62, 10},
             {K::Edit, res::kIdMqttUrl, "", 72, 22, 156, 13, kBorder},
             {K::Static, -1, "トピック接頭辞", 8, 40, 62, 10},
             {K::Edit, res::kIdMqttPrefix, "", 72, 38, 156, 13, kBorder},
             {K::Static, -1, "サイト名", 8, 56, 62, 10},
             {K::Edit, res::kIdMqttSite, "", 72, 54, 80, 13, kBorder},
             {K::Static, -1, "(空欄: ホスト名)", 156, 56, 72, 10},
             {K::Static, -1, "QoS", 8, 72, 62, 10},
             {K::ComboList, res::kIdMqttQos, "", 72, 70, 40, 40},
             {K::Static, -1, "ユーザー名", 8, 88, 62, 10},
             {K::Edit, res::kIdMqttUser, "", 72, 86, 156, 13, kBorder},
             {K::Static, -1, "パスワード", 8, 104, 62, 10},
             {K::Edit, res::kIdMqttPassword, "", 72, 102, 156, 13, kBorder},
             {K::Group, -1, "Prometheus", 8, 120, 220, 40, kGroupStart},
             {K::CheckBox, res::kIdMetricsEnable, "/metrics を公開する", 16, 131, 200, 10},
             {K::Static, -1, "アドレス", 16, 145, 34, 10},
             {K::Edit, res::kIdMetricsAddress, "", 52, 143, 90, 13, kBorder},
             {K::Static, -1, "ポート", 148, 145, 26, 10},
             {K::Edit, res::kIdMetricsPort, "", 176, 143, 44, 13, kBorder},
             {K::DefButton, res::kIdOk, "OK", 124, 166, 50, 14},
             {K::Button, res::kIdCancel, "キャンセル", 178, 166, 50, 14},
         }},
        // The alarm settings of a unit.
        {res::kDlgAlarm, "アラーム設定", "ＭＳ Ｐゴシック", 9, 262, 150, kCaption | kSysMenu | kModalFrame, 0,
         {
             {K::Static, -1, "ルール", 4, 6, 40, 10},
             {K::ComboList, res::kIdAlarmRule, "", 48, 4, 210, 100},
             {K::Static, -1, "チャンネル", 4, 24, 40, 10},
             {K::ComboList, res::kIdAlarmChannel, "", 48, 22, 62, 80},
             {K::Static, -1, "条件", 116, 24, 24, 10},
             {K::ComboList, res::kIdAlarmCondition, "", 142, 22, 116, 80},
             {K::Static, -1, "レベル", 4, 42, 60, 10},
             {K::Edit, res::kIdAlarmLevel, "", 68, 40, 60, 12, kBorder},
             {K::Static, -1, "上限レベル", 134, 42, 58, 10},
             {K::Edit, res::kIdAlarmHigh, "", 198, 40, 60, 12, kBorder},
             {K::Static, -1, "ヒステリシス", 4, 58, 60, 10},
             {K::Edit, res::kIdAlarmHysteresis, "", 68, 56, 60, 12, kBorder},
             {K::Static, -1, "保持時間(秒)", 134, 58, 58, 10},
             {K::Edit, res::kIdAlarmHold, "", 198, 56, 60, 12, kBorder},
             {K::Static, -1, "無データ時間(秒)", 4, 74, 62, 10},
             {K::Edit, res::kIdAlarmNoData, "", 68, 72, 60, 12, kBorder},
             {K::CheckBox, res::kIdAlarmLatch, "ラッチ(確認まで保持)", 134, 72, 124, 12},
             {K::Static, -1, "コマンド", 4, 90, 60, 10},
             {K::Edit, res::kIdAlarmCommand, "", 68, 88, 190, 12, kBorder},
             {K::Button, res::kIdAlarmAdd, "追加", 68, 106, 44, 14},
             {K::Button, res::kIdAlarmUpdate, "更新", 116, 106, 44, 14},
             {K::Button, res::kIdAlarmRemove, "削除", 164, 106, 44, 14},
             {K::DefButton, res::kIdOk, "OK", 150, 130, 52, 14},
             {K::Button, res::kIdCancel, "キャンセル", 206, 130, 52, 14},
         }},
    };
    // clang-format on
    return all;
}

// Holds both menus in the same built-once static form as templates(). Each Menu pairs a menu id
// with its top-level popups, and each popup pairs its caption with items of text and command id.
// In the dialog table only kDlgMain and kDlgMonitor name a menu, and those two menu ids are
// exactly the two entries here.
const std::vector<Menu>& menus()
{
    // Built on the first call only, and C++ runs that construction once even when two threads call
    // together. The command ids used here run from 32771 to 32791, while every control id in the
    // header is below 1300, so a menu command never carries the same number as a control.
    static const std::vector<Menu> all = {
        {res::kMenuMain,
         {
             {"ファイル(&F)", {{"終了(&X)", res::kCmdExit}}},
             {"設定(&S)", {{"データ保存先出力(&L)", res::kCmdSaveFolder}}},
             {"ヘルプ(&H)", {{"ヘルプの表示(&H)", res::kCmdHelp}, {"バージョン情報(&V)", res::kCmdAbout}}},
         }},
        {res::kMenuMonitor,
         {{"データ保存", {{"保存開始", res::kCmdSave}}},
          {"アラーム", {{"アラーム設定…", res::kCmdAlarmSettings}, {"アラーム確認", res::kCmdAlarmAcknowledge}}}}},
    };
    // The reference points at the static vector, which lives until program exit, so menuTemplate
    // can safely return references into it.
    return all;
}

} // namespace

// Finds a dialog by its id with a linear scan of the table and returns a reference into the static
// storage, valid for the whole run. For example, dialogTemplate(res::kDlgMqtt), which is 210,
// passes the first 14 entries and matches the 15th. An id that no entry carries, such as 999,
// reaches the throw below.
const Template& dialogTemplate(int id)
{
    // The table is not sorted by id (it starts 102, 130, 142, 165, 166, 132), so only a full scan
    // finds every entry, and with 16 entries it costs little. The first entry with the id wins, so
    // a later entry with the same id would never be returned.
    for (const auto& t : templates())
        if (t.id == id)
            return t;
    // An unknown id is an error rather than an empty result. The caller gets std::out_of_range
    // with a message that names the id, for example "no dialog template 999".
    throw std::out_of_range("no dialog template " + std::to_string(id));
}

// Lists the id of every template in table order, one per entry, for callers that walk all dialogs:
// 16 ids, starting 102, 130, 142. A fresh vector is built on each call.
std::vector<int> dialogTemplateIds()
{
    // Starts empty and is filled in the same order that dialogTemplate scans, so the ids come out
    // exactly as the table lists them.
    std::vector<int> ids;
    // One push per template, duplicates included, so the count always equals the table size.
    for (const auto& t : templates())
        ids.push_back(t.id);
    // Returned by value, so changing the result does not touch the static table.
    return ids;
}

// Finds a menu by id the same way dialogTemplate finds a dialog. Only res::kMenuMain (129) and
// res::kMenuMonitor (134) match, and the returned reference stays valid for the whole run. A
// dialog entry's menu slot of 0 must not be passed here: no menu has id 0, so the call would
// throw.
const Menu& menuTemplate(int id)
{
    // Linear scan over the two entries; the first with a matching id is returned.
    for (const auto& m : menus())
        if (m.id == id)
            return m;
    // Same failure rule as dialogTemplate: an unknown id throws std::out_of_range naming it, for
    // example "no menu 0" for a dialog without a menu.
    throw std::out_of_range("no menu " + std::to_string(id));
}

} // namespace qmx::dlg
