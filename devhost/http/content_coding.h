// Replies gzip-compressed for a client that takes it: a day of history or
// the plotting library costs a fraction of its bytes on the controller's
// uplink. A streamed body is compressed piece by piece, so that it stays
// streamed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace devhost {

// Whether an Accept-Encoding header takes gzip: named or by "*", with a
// weight above zero ("gzip;q=0" refuses it).
bool accepts_gzip(std::string_view accept_encoding);

// `body` as one gzip member.
std::string gzipped(std::string_view body);

// A streamed body (HttpReply::stream's contract) compressed as one gzip
// member: each piece is flushed, so that what the body has given so far
// reaches the client, and the member ends after the body's last piece.
std::function<bool(std::string&)> gzipped(std::function<bool(std::string&)> body);

}  // namespace devhost
