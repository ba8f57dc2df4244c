// How many links one devhost can drive. Each holds a descriptor, and the
// process opens at most as many as its hard limit (RLIMIT_NOFILE) allows;
// devhost raises its own limit to that at the start. Network links are
// watched with epoll, at any descriptor number; a serial line libmodbus
// waits on with select(), which cannot watch a descriptor numbered
// FD_SETSIZE (1024) or more: handed one, glibc aborts the whole process
// ("bit out of range 0 - FD_SETSIZE on fd_set").
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <string>

namespace devhost {

// What devhost keeps open beside its links and its listeners' clients: the
// standard streams, the logs, the history's files, the links' loops, and
// some to spare.
constexpr std::size_t kDescriptorsBesideLinks = 96;

// The links a process that may open `descriptors` can drive when its
// listeners (the control socket, the web server, the broker's connection)
// may hold `served` at once.
std::size_t max_links(std::size_t descriptors, std::size_t served = 0);
// The process's hard descriptor limit.
std::size_t descriptor_limit();

// Empty when `links` are within max_links(descriptors, served); otherwise
// what to tell the operator, who can raise the limit, split the
// configuration or share links.
std::string too_many_links(std::size_t links, std::size_t served = 0,
                           std::size_t descriptors = descriptor_limit());

// Whether the next descriptor the process opens would still be one that
// select() can watch, with `room` to spare for other threads opening theirs
// at the same moment; `error` says why not.
bool next_descriptor_selectable(int room, std::string& error);

}  // namespace devhost
