/*
 * Builds the login page as one string: fixed HTML on both sides of an optional message paragraph,
 * whose text passes through the escaping helper first.
 */
#include "devhost/http/login_page.h"

namespace devhost {

namespace {

// Works in one pass over the input, so the ampersand of an entity it has just written is never
// escaped again. A single quote passes unchanged, so the result suits element text and
// double-quoted attributes only.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string login_page(std::string_view message) {
    std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>devhost: log in</title>
<style>
body { font-family: sans-serif; margin: 3em auto; max-width: 24em; padding: 0 1em; }
label, input, button { display: block; font-size: 1em; margin: 0.5em 0; }
input { width: 100%; box-sizing: border-box; padding: 0.4em; }
.message { color: #a00; }
</style>
</head>
<body>
<h1>devhost</h1>
)";
    // An empty message leaves out the whole paragraph, not just its text, so no empty element
    // takes up space above the form.
    if (!message.empty())
        page += "<p class=\"message\" id=\"message\">" + escaped(message) + "</p>\n";
    page += R"(<form id="login" method="post" action="/login">
<label for="token">This devhost's token</label>
<input id="token" name="token" type="password" autocomplete="current-password" required autofocus>
<button type="submit">Log in</button>
</form>
</body>
</html>
)";
    return page;
}

}  // namespace devhost
