/*
 * Holds a reply either as finished text or as two callbacks. wait_for_reply polls with 1 ms
 * sleeps, then takes once, since taking moves the stored text out.
 */
#include "devhost/control/pending_reply.h"

#include <chrono>
#include <thread>
#include <utility>

namespace devhost {

PendingReply::PendingReply(std::string reply) : reply_(std::move(reply)) {}

PendingReply::PendingReply(std::function<bool()> ready, std::function<std::string()> take)
    : ready_(std::move(ready)), take_(std::move(take)) {}

std::string PendingReply::take() { return take_ ? take_() : std::move(reply_); }

std::string wait_for_reply(PendingReply reply) {
    while (!reply.ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reply.take();
}

}  // namespace devhost
