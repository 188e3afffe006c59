/*
 * Keeps the registered routes in the order added and picks the answering entry by a linear scan on
 * name, method and stage.
 */
#include "server/api/route_table.h"

#include <utility>

namespace tarnwick::server {

void ApiRouteTable::add(DispatchStage stage, std::string name, RouteCaller caller, ProjectKeyGate gate,
                        RouteHandler handler, std::string method) {
    // Growth can move the entries, so a pointer returned by find must not be kept across an add.
    entries_.push_back(Entry{stage, std::move(name), std::move(method), caller, gate, std::move(handler)});
}

const ApiRouteTable::Entry* ApiRouteTable::find(std::string_view route, std::string_view method) const {
    const Entry* best = nullptr;
    for (const Entry& entry : entries_) {
        if (entry.name != route) continue;
        if (!entry.method.empty() && entry.method != method) continue;
        // The strict comparison keeps the first added on a tie: matches at stages 7, 4 and 4 give
        // the second. An entry naming the method gets no preference over one for any method.
        if (best == nullptr || static_cast<int>(entry.stage) < static_cast<int>(best->stage)) best = &entry;
    }
    return best;
}

void ApiRouteTable::setDashboardPasswordHandler(RouteHandler handler) { password_.handler = std::move(handler); }

}  // namespace tarnwick::server
