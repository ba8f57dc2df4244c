/*
 * Decides from an Accept-Encoding header whether gzip may be sent, and compresses a body with
 * zlib, whole or piece by piece. accepts_gzip cuts the header at commas and judges each item with
 * the small text helpers. Both forms of gzipped drive a Deflater, which holds the zlib stream
 * between calls. Its add may be called many times, but the last call must pass Z_FINISH, or the
 * gzip member has no end.
 */
#include "devhost/http/content_coding.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace devhost {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The weight of a coding's parameters ("q=0.5"), 1 when none is given.
double weight(std::string_view params) {
    while (!params.empty()) {
        // Parameters are taken one at a time until a q is found: "level=1;q=0.5" first yields
        // "level=1", which is passed over, then "q=0.5", which returns 0.5.
        const std::size_t semi = params.find(';');
        const std::string_view p = trimmed(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            // strtod needs a terminated string, which a view does not promise, hence the copy.
            // Text that is no number gives 0, and so refuses the coding.
            return std::strtod(std::string(p.substr(2)).c_str(), nullptr);
        }
    }
    return 1;
}

// One gzip member in the making; zlib's level 6, its default, costs a
// millisecond or so per 100 KB on the controller.
class Deflater {
public:
    Deflater() {
        // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of
        // its own format.
        if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&z_); }
    // A copy would share zlib's internal state, and both destructors would free it.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void add(std::string_view in, int flush, std::string& out) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        unsigned char buf[16384];
        // A full buffer may mean that zlib holds more output, so the loop goes on until a call
        // leaves room. With 40000 bytes to give, the rounds append 16384, 16384 and 7232 bytes,
        // and the third ends it.
        do {
            z_.next_out = buf;
            z_.avail_out = sizeof buf;
            const int rc = deflate(&z_, flush);
            // Z_BUF_ERROR is not a failure here: it can come when the output had just filled the
            // buffer and nothing is left, and then no bytes are appended.
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("gzip: the stream is broken");
            out.append(reinterpret_cast<const char*>(buf), sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || z_.avail_in > 0);
    }

private:
    z_stream z_{};
};

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
    // -1 stands for "not named", which must differ from a weight of 0. "gzip;q=0, *" gives gzip 0
    // and any 1, so gzip is refused; "br, *;q=0.5" leaves gzip at -1, and any at 0.5 accepts it.
    double gzip = -1;
    double any = -1;
    while (!accept_encoding.empty()) {
        const std::size_t comma = accept_encoding.find(',');
        const std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{}
                                                          : accept_encoding.substr(comma + 1);
        const std::size_t semi = item.find(';');
        const std::string_view coding = trimmed(item.substr(0, semi));
        const double q = semi == std::string_view::npos ? 1 : weight(item.substr(semi + 1));
        if (same_letters(coding, "gzip") || same_letters(coding, "x-gzip")) gzip = q;
        if (coding == "*") any = q;
    }
    // A coding named has its own weight, whatever "*" says.
    return gzip >= 0 ? gzip > 0 : any > 0;
}

std::string gzipped(std::string_view body) {
    Deflater d;
    std::string out;
    d.add(body, Z_FINISH, out);
    return out;
}

std::function<bool(std::string&)> gzipped(std::function<bool(std::string&)> body) {
    // std::function needs a callable that can be copied, which Deflater cannot be; behind shared
    // pointers, copies of the function continue one and the same stream.
    auto deflater = std::make_shared<Deflater>();
    auto ended = std::make_shared<bool>(false);
    auto plain = std::make_shared<std::string>();
    return [body = std::move(body), deflater, ended, plain](std::string& piece) {
        piece.clear();
        // The call that gets the body's last piece still returns true, since it hands over the end
        // of the member. Only the next call returns false, without asking the body again.
        if (*ended) return false;
        const bool more = body(*plain);
        if (!more) *ended = true;
        // A piece of nothing is passed on as nothing: the body has more to
        // give later, and a flush of nothing would cost bytes for nothing.
        if (more && plain->empty()) return true;
        // Z_FINISH is passed even when the last piece is empty, as the trailer must be written all
        // the same.
        deflater->add(*plain, more ? Z_SYNC_FLUSH : Z_FINISH, piece);
        return true;
    };
}

}  // namespace devhost
