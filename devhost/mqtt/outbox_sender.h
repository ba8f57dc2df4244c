// Sends the outbox's messages to the broker, in order, a few at a time, and
// takes each out of the outbox only once the broker has acknowledged it.
//
// The guarantee is at least once, in order, across broker outages and
// restarts of devhost:
//
// - A message is written to the outbox (and so to disk) before anything
//   tries to send it, and removed only by acknowledged(): the broker's
//   PUBACK for QoS 1, its PUBCOMP for QoS 2. What is not acknowledged when
//   devhost stops, or dies, is sent again by the next devhost from the
//   first row on; the broker may then see a message twice, never lose it.
// - At most `window` messages are in libmosquitto's hands at a time, which
//   bounds its memory and keeps the order: it sends them in the order they
//   were handed over.
// - A QoS 1 or 2 message that was handed over stays with libmosquitto
//   through a lost connection: libmosquitto sends it again, with its
//   message id, once it is connected again. Those are sent again only after
//   on_connect has run, so after a reconnect nothing new is handed over
//   until the messages from before are acknowledged; else a new message
//   could overtake them. Should that never happen (a broker that drops them
//   without a word), after `resend_patience` they are taken back and sent
//   again from the outbox.
// - A QoS 0 message is "acknowledged" when libmosquitto has written it to
//   the socket; libmosquitto forgets one that was still queued when the
//   connection was lost, so those are sent again from the outbox.
// - A newer message with the same collapse key removes an older one from
//   the outbox even while it is in flight; its late acknowledgement then
//   finds nothing to remove.
//
// Not thread-safe: the bridge's own thread drives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "devhost/mqtt/outbox.h"

namespace devhost {

class OutboxSender {
public:
    enum class Handed {
        Sending,  // in libmosquitto's hands, `mid` set
        NotNow,   // no connection; try again later
        Refused,  // can never be sent (a topic or payload the library refuses)
    };
    using Publish = std::function<Handed(const OutboxMessage&, int& mid)>;
    using Clock = std::chrono::steady_clock;

    OutboxSender(Outbox& outbox, Publish publish, std::size_t window = 16,
                 Clock::duration resend_patience = std::chrono::seconds(30));

    void connected(Clock::time_point now = Clock::now());
    void disconnected();
    void acknowledged(int mid);
    // Hands over what the window allows; returns the messages refused and
    // taken out of the outbox, for the log.
    std::size_t pump(Clock::time_point now = Clock::now());

    bool is_connected() const { return connected_; }
    std::size_t in_flight() const { return by_mid_.size(); }

private:
    struct Flight {
        std::int64_t seq;
        int qos;
    };
    void take_back_all();

    Outbox& outbox_;
    Publish publish_;
    std::size_t window_;
    Clock::duration patience_;
    bool connected_ = false;
    bool resending_ = false;  // after a reconnect: libmosquitto's own go first
    Clock::time_point resend_since_{};
    std::int64_t cursor_ = 0;  // every row up to here was handed over
    std::map<int, Flight> by_mid_;
    std::set<std::int64_t> seqs_in_flight_;
};

}  // namespace devhost
