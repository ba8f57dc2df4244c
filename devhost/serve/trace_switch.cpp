#include "devhost/serve/trace_switch.h"

#include <algorithm>

namespace devhost {

void TraceSwitch::start(Clock::time_point now, std::chrono::seconds bound) {
    bound_ = bound.count();
    // 0 means off: an end that falls on the clock's epoch is moved by a tick.
    until_ = std::max<Clock::rep>((now + bound).time_since_epoch().count(), 1);
}

bool TraceSwitch::still_on(Clock::time_point now, bool& ended) {
    ended = false;
    Clock::rep until = until_.load();
    if (until == 0) return false;
    if (now.time_since_epoch().count() < until) return true;
    ended = until_.compare_exchange_strong(until, 0);
    // Lost to a start or a stop from another thread: that one holds.
    return !ended && until_.load() != 0;
}

}  // namespace devhost
