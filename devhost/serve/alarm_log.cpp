#include "devhost/serve/alarm_log.h"

#include <algorithm>

namespace devhost {

void AlarmLog::add(AlarmChange change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change.seq = ++total_;
    changes_.push_back(std::move(change));
    if (changes_.size() > kept_) changes_.pop_front();
}

AlarmLog::Latest AlarmLog::latest(std::size_t count, std::optional<std::uint32_t> data_id) const {
    Latest out;
    out.kept = kept_;
    std::lock_guard<std::mutex> lock(mutex_);
    out.total = total_;
    out.dropped = total_ - changes_.size();
    // From the newest back, so that a few of one device among thousands
    // cost no copy of the others.
    for (auto it = changes_.rbegin(); it != changes_.rend() && out.changes.size() < count; ++it) {
        if (!data_id || it->data_id == *data_id) out.changes.push_back(*it);
    }
    std::reverse(out.changes.begin(), out.changes.end());
    return out;
}

}  // namespace devhost
