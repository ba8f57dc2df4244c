// The requests the server answered, by the status of each answer, for
// /metrics. Counted on the server's thread, read from any.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace devhost {

class StatusCounts {
public:
    void count(int status);
    // Every status answered at least once, with how often.
    std::map<int, std::uint64_t> counts() const;

private:
    mutable std::mutex mutex_;
    std::map<int, std::uint64_t> counts_;
};

}  // namespace devhost
