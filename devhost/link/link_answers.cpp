/*
 * Keeps one flag per unit, overwritten by each exchange, and calls the link up while at least one
 * is true.
 */
#include "devhost/link/link_answers.h"

#include <algorithm>

namespace devhost {

void LinkAnswers::record(int unit, bool answered) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_[unit] = answered;
}

bool LinkAnswers::up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(last_.begin(), last_.end(), [](const auto& unit) { return unit.second; });
}

}  // namespace devhost
