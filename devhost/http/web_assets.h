// The page's files, built into devhost (cmake/EmbedWebAssets.cmake): its
// HTML, script and style, and Debian's dygraphs, which plots the history.
// Nothing the page needs comes from anywhere else.
#pragma once

#include <cstddef>
#include <string>

namespace devhost {

struct WebAsset {
    const char* url;  // "/index.html", "/page.js", "/dygraphs/dygraph.min.js"
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
    // Its name holds a hash of its bytes ("/page.3f9a1c2b7d.js"): what is
    // served under it never changes, and a browser keeps it for good. Each
    // is served under its plain name too, for a page cached before.
    bool versioned;
};

// The file served at `url`, or null.
const WebAsset* web_asset(const std::string& url);

}  // namespace devhost
