/*
 * Walks the outbox in sequence order and hands rows to the publish callback, at most a window of
 * them unacknowledged at once. pump() records each row under its message id; acknowledged() looks
 * that id up to take the row out of the outbox. After a reconnect, pump() holds back until the old
 * flights are acknowledged or patience runs out.
 */
#include "devhost/mqtt/outbox_sender.h"

#include <algorithm>
#include <limits>

namespace devhost {

// A window of 0 becomes 1, since pump() would otherwise never hand anything over.
OutboxSender::OutboxSender(Outbox& outbox, Publish publish, std::size_t window,
                           Clock::duration resend_patience)
    : outbox_(outbox),
      publish_(std::move(publish)),
      window_(std::max<std::size_t>(window, 1)),
      patience_(resend_patience) {}

void OutboxSender::connected(Clock::time_point now) {
    connected_ = true;
    resending_ = !by_mid_.empty();
    resend_since_ = now;
}

void OutboxSender::disconnected() {
    connected_ = false;
    resending_ = false;
    std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
    for (auto it = by_mid_.begin(); it != by_mid_.end();) {
        if (it->second.qos == 0) {
            lowest = std::min(lowest, it->second.seq);
            seqs_in_flight_.erase(it->second.seq);
            it = by_mid_.erase(it);
        } else {
            ++it;
        }
    }
    // after() returns numbers above the cursor, hence the minus one: with QoS 0 rows 7 and 9 in
    // flight and the cursor at 10, it goes back to 6, and a QoS 1 row 8 is skipped as still in
    // flight.
    if (lowest != std::numeric_limits<std::int64_t>::max()) cursor_ = std::min(cursor_, lowest - 1);
}

void OutboxSender::acknowledged(int mid) {
    const auto it = by_mid_.find(mid);
    if (it == by_mid_.end()) return;  // the status message, or one taken back
    // Out of the window before the file is touched: a remove that fails (a
    // full flash) must not hold the window's place for good.
    const std::int64_t seq = it->second.seq;
    seqs_in_flight_.erase(seq);
    by_mid_.erase(it);
    if (by_mid_.empty()) resending_ = false;
    outbox_.remove(seq);
}

void OutboxSender::take_back_all() {
    by_mid_.clear();
    seqs_in_flight_.clear();
    cursor_ = 0;
}

std::size_t OutboxSender::pump(Clock::time_point now) {
    if (!connected_) return 0;
    if (resending_) {
        if (now - resend_since_ < patience_) return 0;
        take_back_all();
        resending_ = false;
    }
    std::size_t refused = 0;
    while (by_mid_.size() < window_) {
        const std::vector<OutboxRow> rows = outbox_.after(cursor_, window_);
        if (rows.empty()) break;
        for (const OutboxRow& row : rows) {
            if (by_mid_.size() >= window_) break;
            if (seqs_in_flight_.count(row.seq) != 0) {
                cursor_ = row.seq;
                continue;
            }
            int mid = 0;
            switch (publish_(row.message, mid)) {
                case Handed::NotNow:
                    // The cursor still stands before this row, so the next pump() offers it again.
                    return refused;
                case Handed::Refused:
                    outbox_.remove(row.seq);
                    ++refused;
                    break;
                case Handed::Sending: {
                    const auto stale = by_mid_.find(mid);
                    // The id has been given out again: unless the earlier row's number goes too, a
                    // walk from a lowered cursor would skip that row as in flight.
                    if (stale != by_mid_.end()) seqs_in_flight_.erase(stale->second.seq);
                    by_mid_[mid] = Flight{row.seq, row.message.qos};
                    seqs_in_flight_.insert(row.seq);
                    break;
                }
            }
            cursor_ = row.seq;
        }
    }
    return refused;
}

}  // namespace devhost
