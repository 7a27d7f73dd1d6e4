#include "alarm/AlarmNotify.h"

#include "qmx/notify/DesktopNotifier.h"

namespace qmx {

namespace {

const QString kAcknowledgeKey = QStringLiteral("acknowledge");

} // namespace

struct AlarmNotify::Impl {
    notify::DesktopNotifier notifier;
};

AlarmNotify::AlarmNotify(std::function<void(int, int)> acknowledge, QObject* parent)
    : QObject(parent), impl_(new Impl), acknowledge_(std::move(acknowledge))
{
    connect(&impl_->notifier, &notify::DesktopNotifier::actionInvoked, this, [this](uint id, const QString& key) {
        const auto it = shown_.find(id);
        if (it == shown_.end() || key != kAcknowledgeKey)
            return;
        const auto [generation, index] = it->second;
        shown_.erase(it);
        acknowledge_(generation, index);
    });
}

AlarmNotify::~AlarmNotify() { delete impl_; }

bool AlarmNotify::available() const { return impl_->notifier.available(); }

QString AlarmNotify::whyUnavailable() const { return impl_->notifier.whyUnavailable(); }

void AlarmNotify::tell(const AlarmNotice& notice, const QString& summary, const QString& body)
{
    const std::pair<int, int> alarm{notice.generation, notice.index};
    if (notice.event.kind != alarm::EventKind::Raise) {
        // Acknowledged or cleared: its notification has had its say.
        for (auto it = shown_.begin(); it != shown_.end();)
            if (it->second == alarm) {
                impl_->notifier.close(it->first);
                it = shown_.erase(it);
            } else {
                ++it;
            }
        return;
    }
    if (!available())
        return;
    if (const uint id = impl_->notifier.notify(summary, body, kAcknowledgeKey, QStringLiteral("確認")))
        shown_[id] = alarm;
}

} // namespace qmx
