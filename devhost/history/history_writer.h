// The history's own thread: the link threads hand their records over and
// poll on at once, and the records reach the file in groups, one
// transaction each, instead of one commit (its writes, locks and
// checkpoints) per cycle on the link's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "devhost/history/history_store.h"

namespace devhost {

class HistoryWriter {
public:
    static constexpr std::size_t kDefaultMaxQueued = 100000;
    // The most records committed in one transaction.
    static constexpr std::size_t kMaxGroup = 64;

    // `commit_interval`: how long the writer lets records gather after the
    // first one came, 0 for none. At most `max_queued` records wait (and as
    // many more while a commit runs); past that the oldest are dropped.
    // Failures, recoveries and drops are reported to `report`.
    HistoryWriter(HistoryStore& store, std::chrono::milliseconds commit_interval,
                  std::ostream& report, std::size_t max_queued = kDefaultMaxQueued);
    ~HistoryWriter();  // stop()
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Copies the record and returns; never waits for the file.
    // `type` is the plug-in type of the device that hands the record over.
    void submit(std::uint32_t data_id, int kind, const unsigned char* record, unsigned length,
                const std::string& type = {});
    // Returns once every record submitted before the call is stored, or the
    // attempt to store it failed (it is then tried again later).
    void flush();
    // Stores what is still waiting, tries once more after a failure, and
    // ends the thread. Later submits are dropped.
    void stop();

    // What an operator alerts on, from any thread.
    struct Figures {
        std::uint64_t failures = 0;  // attempts to store that failed
        std::uint64_t backlog = 0;   // records handed over and not stored yet
        std::uint64_t dropped = 0;   // records dropped, the oldest first, past the bound
    };
    Figures figures() const;

private:
    void run();
    bool store_pending();
    void report_outcome(const std::vector<NewRecord>& batch, const char* error);
    void report_drops(std::size_t dropped, bool caught_up);

    HistoryStore& store_;
    const std::chrono::milliseconds commit_interval_;
    const std::chrono::milliseconds retry_delay_;
    std::ostream& report_;
    const std::size_t max_queued_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // the writer: the first record, a flush, the stop
    std::condition_variable flushed_;  // flush(): an attempt ended
    // queue_[queue_head_..] wait; the ones before were dropped. Dropping
    // moves the head instead of the elements, and the writer takes the
    // whole vector by a swap, so a link thread holds the mutex only for a
    // push_back.
    std::vector<NewRecord> queue_;
    std::size_t queue_head_ = 0;
    std::chrono::steady_clock::time_point first_queued_at_{};
    std::size_t dropped_ = 0;  // since the writer last looked
    std::uint64_t flushes_asked_ = 0;
    std::uint64_t flushes_done_ = 0;
    bool stopping_ = false;
    bool running_ = true;
    // The writer's own records, told under the mutex for figures(): those
    // taken from the queue and not stored yet.
    std::size_t in_hand_ = 0;
    std::uint64_t failures_ = 0;
    std::uint64_t dropped_total_ = 0;

    // The writer thread's own.
    std::vector<NewRecord> pending_;   // taken, not stored yet: a failed attempt's, kept to retry
    std::vector<NewRecord> spare_;     // an emptied vector that keeps its capacity for the queue
    std::set<std::uint32_t> failing_;  // devices whose failure was reported
    std::size_t dropped_in_episode_ = 0;
    bool dropping_ = false;

    std::thread thread_;
};

}  // namespace devhost
