/*
 * Recycles coroutine frames through per-thread lists, one for each 64-byte size class.
 * allocate_frame takes the frame last put back, or a new block when the list is empty; free_frame
 * returns it to the list. Both work out the class from the size, so a frame must be freed with the
 * size it was allocated with.
 */
#include <array>
#include <new>
#include <vector>

#include "devhost/link/task.h"

namespace devhost::task_detail {

namespace {

constexpr std::size_t kGrain = 64;
constexpr std::size_t kClasses = 32;  // frames of up to 2 KiB are kept
constexpr std::size_t kKeptPerClass = 256;

struct FreeFrames {
    std::array<std::vector<void*>, kClasses> by_class;
    ~FreeFrames();
};

// Set once the thread's cache is gone: a frame ended after it (by another
// thread-local's destructor) goes straight back.
thread_local bool cache_gone = false;

FreeFrames::~FreeFrames() {
    for (auto& frames : by_class) {
        for (void* f : frames) ::operator delete(f);
    }
    cache_gone = true;
}

FreeFrames* cache() {
    // Tested first, so that the destroyed thread_local below is not touched again.
    if (cache_gone) return nullptr;
    thread_local FreeFrames frames;
    return &frames;
}

std::size_t class_of(std::size_t size) { return (size + kGrain - 1) / kGrain; }

}  // namespace

void* allocate_frame(std::size_t size) {
    const std::size_t c = class_of(size);
    FreeFrames* frames = c < kClasses ? cache() : nullptr;
    if (frames == nullptr) return ::operator new(size);
    auto& kept = frames->by_class[c];
    // Allocates the full class size, since the block may later serve any size in it: 200 bytes is
    // class 4, a block of 256.
    if (kept.empty()) return ::operator new(c* kGrain);
    void* f = kept.back();
    kept.pop_back();
    return f;
}

void free_frame(void* frame, std::size_t size) noexcept {
    const std::size_t c = class_of(size);
    FreeFrames* frames = c < kClasses ? cache() : nullptr;
    if (frames == nullptr || frames->by_class[c].size() >= kKeptPerClass) {
        ::operator delete(frame);
        return;
    }
    // push_back may have to grow the list and throw, which must not leave this noexcept function.
    try {
        frames->by_class[c].push_back(frame);
    } catch (...) {
        ::operator delete(frame);
    }
}

}  // namespace devhost::task_detail
