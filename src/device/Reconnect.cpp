/*
 * Decides, on each unit-list refresh, which lost monitor windows reconnect by themselves.
 * planReconnects removes lost units' ports from the shown list, skips lost units whose port is no
 * longer listed, and keeps a port refused while its unit stays listed. It also refuses a port that
 * shows another model and queues the rest as tries. relistedAs makes the model comparison, and
 * resumesLog judges whether logging goes on. The on/off choice is read from and written straight
 * to the INI file.
 */
#include "device/Reconnect.h"

#include <algorithm>

#include "app/iniacs.h"
#include "qmx/catalog.h"

namespace qmx {

namespace {

// The first listed unit on @p port, or null when no listed unit has that port.
const ListedUnit* onPort(const std::vector<ListedUnit>& listed, int port)
{
    const auto it = std::find_if(listed.begin(), listed.end(), [port](const ListedUnit& u) { return u.port == port; });
    return it == listed.end() ? nullptr : &*it;
}

} // namespace

bool loadAutoReconnect(const std::string& iniPath)
{
    iniacs ini;
    ini.SetFile(iniPath, 0);
    // Any nonzero stored value counts as on.
    return ini.GetInt(kReconnectSection, kReconnectKey) != 0;
}

bool saveAutoReconnect(const std::string& iniPath, bool on)
{
    iniacs ini;
    ini.SetFile(iniPath, 0);
    ini.WriteInt(kReconnectSection, kReconnectKey, on ? 1 : 0);
    return ini.flush();
}

Relisted relistedAs(const LostUnit& lost, const std::vector<ListedUnit>& listed)
{
    const ListedUnit* unit = onPort(listed, lost.port);
    if (!unit)
        return Relisted::No;
    const ModelInfo* model = modelByType(lost.type);
    // A relay unit on the port may have the same model behind it: the type check tells.
    if (unit->code == std::to_string(kRelayCode) || (model && unit->code == std::to_string(model->code)))
        return Relisted::SameModel;
    return Relisted::OtherModel;
}

ReconnectPlan planReconnects(bool enabled, const std::vector<LostUnit>& lost, const std::vector<ListedUnit>& listed,
                             const std::set<int>& refused)
{
    ReconnectPlan plan;
    for (const ListedUnit& u : listed)
        if (std::none_of(lost.begin(), lost.end(), [&u](const LostUnit& l) { return l.port == u.port; }))
            plan.shown.push_back(u);
    if (!enabled)
        return plan;
    for (const LostUnit& l : lost) {
        const Relisted r = relistedAs(l, listed);
        if (r == Relisted::No)
            continue; // gone: a refusal ends with it
        if (refused.count(l.port)) {
            plan.refused.insert(l.port);
            continue;
        }
        if (r == Relisted::OtherModel) {
            plan.refused.insert(l.port);
            plan.otherModel.push_back(l.port);
            continue;
        }
        // onPort cannot be null here: relistedAs found a unit on this same port, or it would have
        // returned No.
        plan.tries.push_back(*onPort(listed, l.port));
    }
    return plan;
}

bool resumesLog(bool savingAtLoss, bool endedBySelf, long long endedMs, long long lostMs)
{
    if (savingAtLoss)
        return true;
    // Example: the log ended by itself at 10000 ms and the loss was seen at 11500 ms, a 1500 ms
    // gap, so it resumes; seen at 12500 ms it is 2500 ms, so it does not. An end stamped after the
    // loss never resumes.
    return endedBySelf && endedMs <= lostMs && lostMs - endedMs <= kLogEndGraceMs;
}

} // namespace qmx
