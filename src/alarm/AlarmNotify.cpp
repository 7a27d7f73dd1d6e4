#include "alarm/AlarmNotify.h"

namespace qmx {

// NOTIFY HOOK: the desktop notifier (libs/notify) plugs in here.
struct AlarmNotify::Impl {};

AlarmNotify::AlarmNotify(std::function<void(int, int)> acknowledge, QObject* parent)
    : QObject(parent), impl_(new Impl), acknowledge_(std::move(acknowledge))
{}

AlarmNotify::~AlarmNotify() { delete impl_; }

bool AlarmNotify::available() const { return false; }

QString AlarmNotify::whyUnavailable() const { return QStringLiteral("no desktop notifier in this build"); }

void AlarmNotify::tell(const AlarmNotice&, const QString&, const QString&) {}

} // namespace qmx
