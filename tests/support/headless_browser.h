// Debian's chromium without a window, as the page's tests drive it: the DOM
// a page has once its scripts have run, and screenshots kept with the
// build's artifacts, where a person looks at what the page showed.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"

class HeadlessBrowser {
public:
    // Profiles and output go under `work`.
    explicit HeadlessBrowser(std::filesystem::path work)
        : work_(std::move(work)), program_(simtest::find_on_path("chromium")) {}

    // False when chromium is not installed: the test skips.
    bool found() const { return !program_.empty(); }

    // A profile of its own, nothing fetched but the page; its sandbox
    // refuses to run as root. `profile` names the profile's directory.
    std::vector<std::string> argv(const std::string& profile) const {
        std::vector<std::string> argv = {program_,
                                         "--headless",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--no-proxy-server",
                                         "--user-data-dir=" + (work_ / profile).string(),
                                         "--virtual-time-budget=5000"};
        if (::geteuid() == 0) argv.emplace_back("--no-sandbox");
        return argv;
    }

    // The page at `url` as its scripts left it; "" when chromium failed.
    // `extra` goes before the url (a window size, a colour scheme).
    std::string dom(const std::string& url, const std::string& profile = "chromium",
                    const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> a = argv(profile);
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"--dump-dom", url});
        ChildProcess p(a, (work_ / (profile + ".dom")).string(),
                       (work_ / (profile + ".err")).string());
        if (p.wait(std::chrono::seconds(60)) != 0) return {};
        return p.out();
    }

    // A screenshot of `url` in a window of `width` x `height`, kept as
    // <artifacts>/<name>-<width>x<height>.png; its path, or "" when
    // chromium failed.
    std::filesystem::path screenshot(const std::string& url, const std::string& name, int width,
                                     int height, const std::vector<std::string>& extra = {}) const {
        const std::filesystem::path artifacts = YD_ARTIFACT_DIR;
        std::filesystem::create_directories(artifacts);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::filesystem::path file = artifacts / (name + "-" + size + ".png");
        // A profile for each shot: one chromium's helpers may still hold
        // the last one's lock as the next starts.
        const std::string profile = "shot-" + name + "-" + size;
        std::vector<std::string> a = argv(profile);
        a.insert(a.end(), extra.begin(), extra.end());
        a.insert(a.end(), {"--hide-scrollbars",
                           "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                           "--screenshot=" + file.string(), url});
        ChildProcess p(a, (work_ / (profile + ".out")).string(),
                       (work_ / (profile + ".err")).string());
        if (p.wait(std::chrono::seconds(60)) != 0) return {};
        return file;
    }

private:
    std::filesystem::path work_;
    std::string program_;
};
