#include "relay/CDlgRf.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include "controls/NumericText.h"
#include "platform/Shell.h"
#include "platform/Termination.h"
#include "res/Strings.h"
#include "res/Templates.h"

namespace qmx {

namespace {

QString typeName(int type) { return type == 0 ? QStringLiteral("66モード") : QStringLiteral("33モード"); }

// The index of the entry whose text the box shows; -1 when the typed text is none of them.
int chosenIndex(const QComboBox* box) { return box->findText(box->currentText(), Qt::MatchFixedString); }

// The property of a combo box that keeps its last listed entry.
constexpr const char* kLastValid = "lastValidIndex";

} // namespace

CDlgRf::CDlgRf(relay::RelayLink& link, const std::string& reply, bool inHouse, QWidget* parent)
    : CDialogLp(res::kDlgRf, parent), link_(link), settings_(relay::parseSettings(reply)), inHouse_(inHouse)
{
    setModal(true);
    if (inHouse_) {
        setWindowTitle(QStringLiteral("無線ユニット設定(社内モード)"));
        control(res::kIdRfFactory)->show();
        control(res::kIdRfCheck)->show();
    }
    auto* type = item<QComboBox>(res::kIdRfType);
    type->addItems({typeName(0), typeName(1)});
    auto* channel = item<QComboBox>(res::kIdRfChannel);
    for (int c = 1; c <= relay::kChannels; ++c)
        channel->addItem(QString::fromStdString(printfText("CH%02d", c)));
    type->setCurrentIndex(0);
    channel->setCurrentIndex(0);
    for (QComboBox* box : {type, channel}) {
        // Only the listed entries can be written: a typed text never becomes an entry, and
        // Enter refuses one that is none of them (after the box has taken one that is).
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setProperty(kLastValid, 0);
        connect(box, &QComboBox::currentIndexChanged, box, [box](int index) {
            if (index >= 0)
                box->setProperty(kLastValid, index);
        });
        if (box->lineEdit())
            connect(box->lineEdit(), &QLineEdit::returnPressed, this, [this, box] {
                if (takeListed(box) < 0)
                    refuseUnlisted();
            });
    }
    showSettings();
}

int CDlgRf::takeListed(QComboBox* box)
{
    const int index = chosenIndex(box);
    if (index >= 0) {
        box->setCurrentIndex(index);
        box->setEditText(box->itemText(index)); // "ch05" is "CH05"
        return index;
    }
    // The last valid entry comes back, so that what the box shows is what "Set" would send.
    const int last = box->property(kLastValid).toInt();
    box->setCurrentIndex(last);
    box->setEditText(box->itemText(last));
    return -1;
}

void CDlgRf::refuseUnlisted() { ui::messageBox(this, QString::fromUtf8(str::kRelayNotListed)); }

int CDlgRf::Run()
{
    const int result = exec();
    // Ended from outside (the program is closing): nothing was written that the connection can build on.
    return closingRequested() ? 1 : result;
}

void CDlgRf::showSettings()
{
    item<QLabel>(res::kIdRfVersion)->setText(QStringLiteral("V%1").arg(QString::fromLatin1(settings_.version)));
    item<QLabel>(res::kIdRfRelayType)->setText(typeName(settings_.relayType));
    item<QLabel>(res::kIdRfBodyType)->setText(typeName(settings_.bodyType));
    item<QLabel>(res::kIdRfRelayChannel)->setText(QString::fromStdString(printfText("CH%02d", settings_.relayChannel)));
    item<QLabel>(res::kIdRfBodyChannel)->setText(QString::fromStdString(printfText("CH%02d", settings_.bodyChannel)));
    item<QLabel>(res::kIdRfRelayId)->setText(QString::fromStdString(printfText("%04X", settings_.relayId)));
    item<QLabel>(res::kIdRfBodyId)->setText(QString::fromStdString(printfText("%04X", settings_.bodyId)));
}

void CDlgRf::sequence(const std::vector<std::pair<std::string, QString>>& steps)
{
    for (const auto& [command, failure] : steps) {
        if (closingRequested()) {
            done(1); // the program is ending: nothing more is sent
            return;
        }
        if (!relay::sendCommand(link_, command)) {
            ui::messageBox(this, failure);
            done(1);
            return;
        }
    }
    done(0);
}

void CDlgRf::check()
{
    const std::string reply = relay::statusRequest(link_, 100, true);
    switch (relay::classify(reply)) {
    case relay::Reply::Settings:
        settings_ = relay::parseSettings(reply);
        showSettings();
        break;
    case relay::Reply::Ok:
        ui::messageBox(this, QStringLiteral("error mode is normal"));
        break;
    default:
        ui::messageBox(this, QStringLiteral("error code=%1").arg(QString::fromLatin1(reply.substr(0, 3).c_str())));
        break;
    }
}

void CDlgRf::onCommand(int id)
{
    switch (id) {
    case res::kIdRfSet: {
        // A typed value that is in neither list would reach the unit as -1 or 00, or as an
        // entry the unit does not have: refused, and nothing is sent.
        const int type = takeListed(item<QComboBox>(res::kIdRfType));
        const int channel = takeListed(item<QComboBox>(res::kIdRfChannel));
        if (type < 0 || channel < 0) {
            refuseUnlisted();
            return;
        }
        auto failed = [](const char* step) {
            return QString::fromUtf8(str::kRelaySetFailed).arg(QString::fromUtf8(step));
        };
        sequence({
            {relay::format(relay::kSetType, type), failed("周波数タイプの設定")},
            {relay::format(relay::kSetChannel, channel + 1), failed("周波数の設定")},
            {relay::kRegisterId, failed("受信ID登録の設定")},
            {relay::kReset, failed("リセットの設定")},
        });
        break;
    }
    case res::kIdRfCancel:
        done(1);
        break;
    case res::kIdRfFactory:
        if (inHouse_)
            sequence({
                {relay::kFactory, QStringLiteral("error default setting")},
                {relay::kRegisterId, QStringLiteral("error RID setting")},
                {relay::kReset, QStringLiteral("error reset setting")},
            });
        break;
    case res::kIdRfCheck:
        if (inHouse_)
            check();
        break;
    default:
        break;
    }
}

void CDlgRf::closeEvent(QCloseEvent* event)
{
    // No close box: the dialog ends through "Set", "Cancel" or "出荷設定" only.
    event->ignore();
}

} // namespace qmx
