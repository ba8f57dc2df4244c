#include "devhost/history/history_writer.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include "devhost/format/backoff.h"

namespace devhost {

namespace {

// After a failure the writer tries again, later and later while it keeps
// failing: a full flash may fail only at the commit, after every insert of
// a large batch, and a retry costs those inserts again.
constexpr std::chrono::milliseconds kFirstRetry{100};
constexpr std::chrono::milliseconds kLongestRetry{5000};

}  // namespace

HistoryWriter::HistoryWriter(HistoryStore& store, std::chrono::milliseconds commit_interval,
                             std::ostream& report, std::size_t max_queued)
    : store_(store),
      commit_interval_(commit_interval),
      retry_delay_(std::max(commit_interval, kFirstRetry)),
      report_(report),
      max_queued_(std::max<std::size_t>(max_queued, 1)),
      thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() { stop(); }

void HistoryWriter::submit(std::uint32_t data_id, int kind, const unsigned char* record,
                           unsigned length, const std::string& type) {
    // Copied before the lock: the link threads share it.
    NewRecord r;
    r.data_id = data_id;
    r.kind = kind;
    r.type = type;
    r.handed_at = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (record != nullptr) r.bytes.assign(record, record + length);
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_) return;
        const std::size_t waiting = queue_.size() - queue_head_;
        if (waiting == 0) {
            first = true;
            first_queued_at_ = std::chrono::steady_clock::now();
        } else if (waiting >= max_queued_) {
            queue_[queue_head_++] = NewRecord{};
            ++dropped_;
            ++dropped_total_;
            // The dropped slots go once they are as many as the waiting
            // records: each record is moved at most once per drop.
            if (queue_head_ * 2 >= queue_.size()) {
                queue_.erase(queue_.begin(),
                             queue_.begin() + static_cast<std::ptrdiff_t>(queue_head_));
                queue_head_ = 0;
            }
        }
        queue_.push_back(std::move(r));
    }
    // A writer that has records already is awake or about to take them; a
    // busy link does not pay for a wake per record.
    if (first) wake_.notify_one();
}

void HistoryWriter::flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) return;
    const std::uint64_t mine = ++flushes_asked_;
    wake_.notify_one();
    flushed_.wait(lock, [&] { return flushes_done_ >= mine || !running_; });
}

void HistoryWriter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void HistoryWriter::run() {
    Backoff retry(retry_delay_, kLongestRetry);
    std::chrono::steady_clock::time_point retry_at{};
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        const auto now_wanted = [&] { return stopping_ || flushes_asked_ != flushes_done_; };
        if (pending_.empty()) {
            wake_.wait(lock, [&] { return now_wanted() || queue_.size() > queue_head_; });
            if (commit_interval_.count() > 0 && queue_.size() > queue_head_) {
                wake_.wait_until(lock, first_queued_at_ + commit_interval_, now_wanted);
            }
        } else {
            wake_.wait_until(lock, retry_at, now_wanted);
        }
        const std::uint64_t flush_seen = flushes_asked_;
        const bool final_round = stopping_;
        std::vector<NewRecord> taken;
        taken.swap(spare_);
        taken.swap(queue_);
        const auto head = static_cast<std::ptrdiff_t>(queue_head_);
        queue_head_ = 0;
        std::size_t dropped = dropped_;
        dropped_ = 0;
        in_hand_ = pending_.size() + (taken.size() - static_cast<std::size_t>(head));
        lock.unlock();

        // A failed attempt's records come first: they are the older ones.
        if (pending_.empty()) {
            pending_.swap(taken);
            pending_.erase(pending_.begin(), pending_.begin() + head);
        } else {
            pending_.insert(pending_.end(), std::make_move_iterator(taken.begin() + head),
                            std::make_move_iterator(taken.end()));
        }
        taken.clear();
        spare_.swap(taken);
        std::size_t dropped_here = 0;  // those of submit() are counted there
        if (pending_.size() > max_queued_) {
            dropped_here = pending_.size() - max_queued_;
            pending_.erase(pending_.begin(),
                           pending_.begin() + static_cast<std::ptrdiff_t>(dropped_here));
            dropped += dropped_here;
        }

        const bool stored = store_pending();
        if (stored) {
            retry.reset();
        } else {
            retry_at = std::chrono::steady_clock::now() + retry.next();
        }

        lock.lock();
        const std::size_t waiting = queue_.size() - queue_head_;
        in_hand_ = pending_.size();
        if (!stored) ++failures_;
        dropped_total_ += dropped_here;
        lock.unlock();
        report_drops(dropped, final_round || (stored && waiting < max_queued_));
        lock.lock();
        flushes_done_ = flush_seen;
        flushed_.notify_all();
        if (final_round && (!stored || queue_.size() == queue_head_)) break;
    }
    const std::size_t lost = pending_.size() + (queue_.size() - queue_head_);
    running_ = false;
    flushed_.notify_all();
    lock.unlock();
    if (lost > 0) {
        report_ << "devhost: history " + store_.path() + ": " + std::to_string(lost) +
                       " records could not be stored before the stop\n";
        report_.flush();
    }
}

HistoryWriter::Figures HistoryWriter::figures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Figures f;
    f.failures = failures_;
    f.backlog = (queue_.size() - queue_head_) + in_hand_;
    f.dropped = dropped_total_;
    return f;
}

// In groups, oldest first, as far as the file takes them: a flash with room
// for some of a long wait's records stores those, and each commit adds at
// most one group's pages to the log. What is left stays pending.
bool HistoryWriter::store_pending() {
    std::size_t done = 0;
    std::string error;
    while (done < pending_.size()) {
        const std::size_t count = std::min(kMaxGroup, pending_.size() - done);
        try {
            store_.save_batch(pending_.data() + done, count);
        } catch (const std::exception& e) {
            error = e.what();
            break;
        }
        done += count;
    }
    // A device is said to be stored again once all that waited is.
    if (done == pending_.size()) {
        if (done > 0) report_outcome(pending_, nullptr);
        pending_.clear();
        return true;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    report_outcome(pending_, error.c_str());
    return false;
}

// Once per device and failure, once for its recovery.
void HistoryWriter::report_outcome(const std::vector<NewRecord>& batch, const char* error) {
    if (error == nullptr && failing_.empty()) return;
    // The store's message begins with the file, which each line names already.
    std::string why = error != nullptr ? error : "";
    const std::string file = store_.path() + ": ";
    if (why.compare(0, file.size(), file) == 0) why.erase(0, file.size());
    for (const NewRecord& r : batch) {
        const std::string device =
            "devhost: history " + store_.path() + ": data id " + std::to_string(r.data_id);
        if (error != nullptr) {
            if (!failing_.insert(r.data_id).second) continue;
            report_ << device + ": records are not stored (the commit failed: " + why +
                           "); polling goes on; later failures are not repeated\n";
        } else {
            if (failing_.erase(r.data_id) == 0) continue;
            report_ << device + ": records are stored again\n";
        }
    }
    report_.flush();
}

// Once when the drops begin, unless the writer catches up
// at once, and once with their number when it has caught up.
void HistoryWriter::report_drops(std::size_t dropped, bool caught_up) {
    dropped_in_episode_ += dropped;
    if (dropped_in_episode_ == 0) return;
    if (caught_up) {
        report_ << "devhost: history " + store_.path() + ": " +
                       std::to_string(dropped_in_episode_) +
                       " records were dropped, the oldest first, while the history could not "
                       "keep up\n";
        dropped_in_episode_ = 0;
        dropping_ = false;
    } else if (!dropping_) {
        report_ << "devhost: history " + store_.path() +
                       ": records are being dropped, the oldest first, as the history cannot keep "
                       "up (" +
                       std::to_string(dropped_in_episode_) +
                       " so far; the total follows once it does)\n";
        dropping_ = true;
    }
    report_.flush();
}

}  // namespace devhost
