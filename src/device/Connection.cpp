#include "device/Connection.h"

#include "qmx.h"
#include "qmx/catalog.h"

namespace qmx {

int waitForUnitType(const TypeWait& w)
{
    const uint32_t start = w.now();
    uint32_t lastStep = start;
    int step = 0;
    for (;;) {
        const int code = w.getType();
        if (code > 0) {
            const int type = typeOfCode(code);
            if (type >= 0)
                return type;
            // A positive code not in the catalogue: keep asking.
        } else if (code != QMX_TYPE_PENDING) {
            return -1;
        }
        w.sleep();
        const uint32_t now = w.now();
        if (static_cast<int32_t>(now - lastStep) > kTypeStepMs) {
            lastStep = now;
            w.step(step++);
        }
        if (static_cast<int32_t>(now - start) >= kTypeWaitMs)
            return -1;
    }
}

Placement placementFor(const SavedSettingsList& saved, int type, int port)
{
    Placement p;
    const ModelInfo* model = modelByType(type);
    const int i = saved.find(type, port);
    if (i >= 0) {
        const SavedEntry& e = saved.entries()[static_cast<std::size_t>(i)];
        p.havePosition = true;
        p.left = e.left;
        p.top = e.top;
        p.interval = model ? clampInterval(*model, e.interval) : e.interval;
    } else {
        p.interval = model ? model->intervalDefault : 500;
    }
    return p;
}

} // namespace qmx
