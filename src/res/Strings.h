#pragma once
// The program's user texts, as they are shown. Line breaks are "\r\n" as in
// the original texts; ui::displayText() turns them into the toolkit's "\n".

namespace qmx::str {

inline constexpr const char* kAppVersion = "1.35";

// Folders and settings
inline constexpr const char* kNoGraphIni = "グラフ表示設定用ファイルが存在しません。";
inline constexpr const char* kNoHelpFile = "ヘルプファイルが存在しません。";
inline constexpr const char* kAppFolderFailed =
    "Windowsのバージョンの取得もしくは\r\nアプリケーションフォルダの取得に失敗しました。";
inline constexpr const char* kUserFolderFailed = "ユーザアプリケーションフォルダの生成に失敗しました。";
inline constexpr const char* kMyDocsFailed = "マイドキュメントフォルダの取得に失敗しました。";
inline constexpr const char* kMyDocsMakeFailed = "マイドキュメントフォルダの生成に失敗しました。";
inline constexpr const char* kNotWritable = "書込みが許されていないフォルダです\r\n";
inline constexpr const char* kChooseFolderTitle = "ディレクトリの選択";
inline constexpr const char* kHelpOpenFailed = "ヘルプを開けませんでした。\r\n";
inline constexpr const char* kCreateFileError = "CreateFile Error %s";
inline constexpr const char* kUnitsConnected = "接続している計測機があります。\r\n接続を解除してから設定してください。";

// Driver check
inline constexpr const char* kRegistryFailed = "レジストリの取得に失敗しました";
inline constexpr const char* kDriverNotInstalled =
    "ドライバーがインストールされていないか\r\n計測機が接続されていません";
inline constexpr const char* kLatestDriver = "最新のドライバー(Ver6.6.0)をインストールしてください";

// Wait windows
inline constexpr const char* kPleaseWait = "しばらくおまちください．．．";
inline constexpr const char* kConnecting0 = "接続中\r\nしばらくお待ちください";
inline constexpr const char* kConnecting1 = "接続中･\r\nしばらくお待ちください";
inline constexpr const char* kConnecting2 = "接続中･･\r\nしばらくお待ちください";
inline constexpr const char* kConnecting3 = "接続中･･･\r\nしばらくお待ちください";

// Connection and monitor window
inline constexpr const char* kConnectFailed =
    "本体との接続ができません。\r\n ・本体の電源が入っている事を確認してください。\r\n"
    " ・配線が正常に接続されている事を確認してください。\r\n"
    " ・無線通信の場合、正常に設定が完了している事を確認してください。\r\n";
inline constexpr const char* kBadInterval = "インターバル値が不正です。";
inline constexpr const char* kBatteryLow = "ﾊﾞｯﾃﾘ電圧低下";
inline constexpr const char* kSaveStart = "保存開始";
inline constexpr const char* kSaveStop = "保存停止";
inline constexpr const char* kNoSaveFolder = "保存先のフォルダが存在しましせん\r\n";
// Data file names are to the second and a file is never overwritten.
inline constexpr const char* kDataFileExists =
    "同じ名前のデータファイルが既にあります。少し待ってから保存を開始してください。\r\n";
// "設定" of the counter's limits with UNDER not below OVER: nothing is sent.
inline constexpr const char* kBadLimits = "UNDERはOVERより小さい値にしてください。";
// Wireless relay unit
inline constexpr const char* kRelayOnlySet =
    "接続エラー\r\n無線ユニットのみがセットモードになっています。\r\n本体もセットモードにしてください。";
inline constexpr const char* kRelayError = "接続エラー\r\n";
inline constexpr const char* kRelaySetFailed =
    "接続エラー\r\n無線ユニットへの設定に失敗しました。(%1)\r\n接続内容を確認の上、リトライしてください。";
inline constexpr const char* kRelayNotListed =
    "周波数タイプと周波数は一覧から選んでください。\r\n一覧にない値は設定できません。";
// Status line of a monitor window whose unit has gone.
inline constexpr const char* kUnitLost = "切断";

// Version dialog
inline constexpr const char* kMakerNotice = "Copyright (C) Nortavisk Co., Ltd.";
inline constexpr const char* kMakerWeb = "https://nortavisk.example/";
inline constexpr const char* kMakerMail = "info@nortavisk.example";

// MQTT publishing settings
inline constexpr const char* kMqttMenu = "MQTT 送信設定…";
inline constexpr const char* kMqttBadUrl = "ブローカー URL が不正です。\r\n";
inline constexpr const char* kMqttBadPrefix = "トピック接頭辞が不正です。\r\n";
inline constexpr const char* kMqttBadSite = "サイト名が不正です。\r\n";
inline constexpr const char* kMqttBadQos = "QoS が不正です。\r\n";
inline constexpr const char* kMqttBadUser = "ユーザー名が不正です。\r\n";
inline constexpr const char* kMqttBadPassword = "パスワードが不正です。\r\n";
inline constexpr const char* kMqttBadMetricsAddress = "Prometheus のアドレスが不正です。\r\n";
inline constexpr const char* kMqttBadMetricsPort = "Prometheus のポート番号が不正です。\r\n";
inline constexpr const char* kMqttPasswordFile = "パスワードファイルを使えません。\r\n";
inline constexpr const char* kMqttSaveFailed = "MQTT 送信設定を保存できませんでした。\r\n";
inline constexpr const char* kMqttNotStarted = "MQTT 送信を開始できません。\r\n";
inline constexpr const char* kMqttMetricsNotStarted = "Prometheus の /metrics を開始できません。\r\n";
// Alarms on the channels of a unit (monitor window menu "アラーム設定…")
inline constexpr const char* kAlarmRaised = "アラーム発生";
inline constexpr const char* kAlarmAcknowledged = "アラーム確認";
inline constexpr const char* kAlarmCleared = "アラーム解除";
inline constexpr const char* kAlarmBadLevel = "レベル値が不正です。";
inline constexpr const char* kAlarmBadHigh = "上限値が不正です。";
inline constexpr const char* kAlarmBadHysteresis = "ヒステリシス値が不正です。";
inline constexpr const char* kAlarmBadHold = "保持時間が不正です。";
inline constexpr const char* kAlarmBadNoData = "無データ時間が不正です。";
// %1: the channel's unit
inline constexpr const char* kAlarmBadUnit = "単位が不正です。\r\nこのチャンネルの単位は %1 です。";
inline constexpr const char* kAlarmLowHigh = "下限は上限より小さい値にしてください。";
inline constexpr const char* kAlarmHysteresisWide = "ヒステリシス値が大きすぎます。";
inline constexpr const char* kAlarmBadCommand = "コマンドが不正です。";
inline constexpr const char* kAlarmNotSaved = "アラーム設定を保存できませんでした。\r\n";
inline constexpr const char* kAlarmNew = "(新規)";
inline constexpr const char* kAlarmConditions[4] = {"上限超過 (above)", "下限未満 (below)", "範囲外 (outside)",
                                                    "データなし (nodata)"};

} // namespace qmx::str
