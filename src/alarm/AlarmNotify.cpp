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
    : QObject(parent), acknowledge_(std::move(acknowledge))
{}

AlarmNotify::~AlarmNotify() { delete impl_; }

AlarmNotify::Impl& AlarmNotify::impl() const
{
    // The session bus is met only once a unit has rules: the toolkit's bus connection and its
    // thread then stay for the rest of the run.
    if (!impl_) {
        impl_ = new Impl;
        auto* self = const_cast<AlarmNotify*>(this);
        connect(&impl_->notifier, &notify::DesktopNotifier::actionInvoked, self, [self](uint id, const QString& key) {
            const auto it = self->shown_.find(id);
            if (it == self->shown_.end() || key != kAcknowledgeKey)
                return;
            const auto [generation, index] = it->second;
            self->shown_.erase(it);
            self->acknowledge_(generation, index);
        });
    }
    return *impl_;
}

bool AlarmNotify::available() const { return impl().notifier.available(); }

QString AlarmNotify::whyUnavailable() const { return impl().notifier.whyUnavailable(); }

void AlarmNotify::tell(const AlarmNotice& notice, const QString& summary, const QString& body)
{
    const std::pair<int, int> alarm{notice.generation, notice.index};
    if (notice.event.kind != alarm::EventKind::Raise) {
        // Acknowledged or cleared: its notification has had its say.
        for (auto it = shown_.begin(); it != shown_.end();)
            if (it->second == alarm) {
                impl().notifier.close(it->first);
                it = shown_.erase(it);
            } else {
                ++it;
            }
        return;
    }
    if (!available())
        return;
    if (const uint id = impl().notifier.notify(summary, body, kAcknowledgeKey, QStringLiteral("確認")))
        shown_[id] = alarm;
}

} // namespace qmx
