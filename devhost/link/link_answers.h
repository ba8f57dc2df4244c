// Whether a link's meters answer: the outcome of the last exchange with
// each unit. The link is up while the last exchange with any of its units
// got an answer, so that one dead meter on a shared line does not mark the
// line down every other exchange. Recorded on the link's thread, read from
// any other.
#pragma once

#include <map>
#include <mutex>

namespace devhost {

class LinkAnswers {
public:
    // `answered`: a reply came, a refusal (an exception) too.
    void record(int unit, bool answered);
    // False before the first exchange.
    bool up() const;

private:
    mutable std::mutex mutex_;
    std::map<int, bool> last_;
};

}  // namespace devhost
