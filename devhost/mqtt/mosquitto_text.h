// libmosquitto's messages inside devhost's own.
#pragma once

#include <string>

namespace devhost {

// libmosquitto's texts end in a full stop; ours go on after them.
inline std::string without_full_stop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace devhost
