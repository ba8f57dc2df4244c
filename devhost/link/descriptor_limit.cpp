/*
 * Works out how many links fit under the process's descriptor limit and words the refusal when
 * there are too many; apart from that sum, it tests by a trial open whether the next descriptor is
 * still low enough for select().
 */
#include "devhost/link/descriptor_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devhost {

std::size_t max_links(std::size_t descriptors, std::size_t served) {
    // With 1024 descriptors and 32 served, 128 are set aside and 896 links remain. The comparison
    // comes before the subtraction because the unsigned difference would wrap to a huge count: 100
    // descriptors with 10 served give 0.
    const std::size_t beside = kDescriptorsBesideLinks + served;
    return descriptors > beside ? descriptors - beside : 0;
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) {
        // The largest value stands for no known limit, so max_links then refuses no realistic
        // count.
        return static_cast<std::size_t>(-1);
    }
    return static_cast<std::size_t>(limit.rlim_max);
}

std::string too_many_links(std::size_t links, std::size_t served, std::size_t descriptors) {
    const std::size_t most = max_links(descriptors, served);
    if (links <= most) return {};
    return std::to_string(links) + " links, but one devhost drives at most " +
           std::to_string(most) + " (each link holds a descriptor, and the process may open " +
           std::to_string(descriptors) + ", its hard limit, with " +
           std::to_string(kDescriptorsBesideLinks + served) +
           " kept for the rest): raise the limit (LimitNOFILE= in devhost's service unit, or "
           "ulimit -Hn), split the devices over several controllers side by side, each with a "
           "configuration and a control socket of its own, or put several slaves on one link "
           "(a TCP gateway or an RS-485 line serves many unit ids)";
}

bool next_descriptor_selectable(int room, std::string& error) {
    // A process gets the lowest descriptor free, so the one opened here is
    // the one a link's socket or line would get now.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        error = std::string("no descriptor left for the link: ") + std::strerror(errno);
        return false;
    }
    ::close(probe);
    // The probe's number is free again by now and another thread may take it, which is what `room`
    // allows for. With a room of 8 and an FD_SETSIZE of 1024, a probe of 1015 passes and 1016 does
    // not.
    if (probe + room < FD_SETSIZE) return true;
    error = "no descriptor below " + std::to_string(FD_SETSIZE) +
            " is free for the link (the Modbus library's select() cannot watch one above; "
            "the next would be " +
            std::to_string(probe) + ")";
    return false;
}

}  // namespace devhost
