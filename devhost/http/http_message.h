// A request as the routes see it, and the reply they give.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace devhost {

struct HttpRequest {
    std::string method;           // "GET", "HEAD"
    std::string target;           // "/api/v1/devices?x=1"
    std::string accept_encoding;  // the header's value, "" when it has none
};

struct HttpReply {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::string cache_control = "no-store";
    // Further header fields: Location, Set-Cookie, Retry-After.
    std::vector<std::pair<std::string, std::string>> fields;
    // When set, the body is sent chunked, piece by piece as it returns them
    // (false once the body is whole); `body` is not sent.
    std::function<bool(std::string& piece)> stream;
};

}  // namespace devhost
