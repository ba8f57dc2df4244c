// The links and every listener's clients share one descriptor limit: a
// configuration whose listeners may take what its links need is refused at
// the start, naming the member to change and by how much.
#include <gtest/gtest.h>

#include <string>

#include "devhost/serve/descriptor_budget.h"
#include "devhost/settings/controller_config.h"

namespace {

devhost::ControllerConfig config(const std::string& members) {
    return devhost::parse_controller_config(
        "{" + members +
            R"("devices": [{"type": "yd2010", "data_id": 1, "settings": {"tcp": "a:1"}}]})",
        "/site/controller.json", "/plugins");
}

std::string http(int max_clients) {
    return R"("http": {"listen": "127.0.0.1:0", "max_clients": )" + std::to_string(max_clients) +
           "}, ";
}

TEST(DescriptorBudget, ListenersClientsComeOutOfTheLinksLimit) {
    const std::string control = R"("control_socket": "/run/devhost.sock", )";
    const std::string mqtt = R"("mqtt": {"host": "broker"}, )";
    const struct {
        std::string members;
        std::size_t links;
        std::string refusal;  // "" when it fits; else how the refusal starts
    } cases[] = {
        // 300 descriptors: 96 kept for files and loops, 34 for the control
        // socket, 5 for the web server's own: 164 clients beside one link.
        {control + http(164), 1, ""},
        {control + http(165), 1,
         "http.max_clients: 165 clients do not fit beside 1 link: each client and each link "
         "holds a descriptor, and the process may open 300 (its hard limit), 135 of them kept "
         "for devhost's files, loops and other listeners; give at most 164, or raise the limit"},
        {control + http(1000), 1, "http.max_clients: 1000 clients do not fit beside 1 link"},
        {control + http(1000), 100, "http.max_clients: 1000 clients do not fit beside 100 links"},
        {control + mqtt + http(1000), 100, "http.max_clients: 1000 clients do not fit"},
        {control + mqtt + http(59), 100, ""},
        {control + mqtt + http(60), 100, "http.max_clients: 60 clients do not fit"},
        // No client at all would leave room for the links.
        {control + http(1), 170, "devices: 170 links, but one devhost drives at most 164 "},
        {control, 170, ""},
        {"", 204, ""},
        {"", 205, "devices: 205 links, but one devhost drives at most 204 "},
    };
    for (const auto& c : cases) {
        const std::string got =
            devhost::descriptor_budget_refusal(config(c.members), c.links, 32, 300);
        if (c.refusal.empty()) {
            EXPECT_EQ(got, "") << c.members << c.links;
        } else {
            EXPECT_EQ(got.substr(0, c.refusal.size()), c.refusal) << c.members << c.links;
        }
    }
}

}  // namespace
