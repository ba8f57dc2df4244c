// How many links one devhost can drive. libmodbus waits on a link's
// descriptor with select(), which cannot watch a descriptor numbered
// FD_SETSIZE (1024) or more: handed one, glibc aborts the whole process
// ("bit out of range 0 - FD_SETSIZE on fd_set").
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <string>

namespace devhost {

// What devhost keeps open beside its links: the standard streams, the logs,
// the history's and the outbox's files, the control socket and the 32
// clients it serves at once, the broker's connection, and some to spare.
constexpr int kDescriptorsBesideLinks = 96;
constexpr std::size_t kMaxLinks = FD_SETSIZE - kDescriptorsBesideLinks;

// Empty when `links` are within kMaxLinks; otherwise what to tell the
// operator, who can split the configuration or share links.
std::string too_many_links(std::size_t links);

// Whether the next descriptor the process opens would still be one that
// select() can watch, with `room` to spare for other threads opening theirs
// at the same moment; `error` says why not.
bool next_descriptor_selectable(int room, std::string& error);

}  // namespace devhost
