// A link's work as a coroutine: written as the steps of an exchange one
// after the other, and suspended wherever it waits for its meter, so that
// one thread serves many links. A Task starts when it is awaited and hands
// its result, or what it threw, to the coroutine that awaits it.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <utility>

namespace devhost {

template <class T>
class Task;

namespace task_detail {

// A link's coroutines are made and ended with every exchange, always on the
// thread of its loop: their frames are kept there by size for the next
// ones rather than handed back to malloc each time.
void* allocate_frame(std::size_t size);
void free_frame(void* frame, std::size_t size) noexcept;

struct PromiseBase {
    static void* operator new(std::size_t size) { return allocate_frame(size); }
    static void operator delete(void* frame, std::size_t size) noexcept { free_frame(frame, size); }

    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // The awaiting coroutine suspended while this one waited; otherwise it
    // is still in Task::await_suspend, and goes on from there.
    bool awaiter_suspended = false;
    bool finished_inline = false;

    std::suspend_always initial_suspend() noexcept { return {}; }
    // A task that ends without having waited returns to its awaiter's
    // await_suspend, which lets the awaiter go on: the stack unwinds at
    // once, whether or not the compiler makes a resumption a tail call (it
    // does not without optimisation), so that a link polling back to back
    // never piles up frames. One that waited hands over to its awaiter.
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            PromiseBase& p = h.promise();
            if (p.awaiter_suspended && p.continuation) return p.continuation;
            p.finished_inline = true;
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
    void rethrow_if_failed() const {
        if (error) std::rethrow_exception(error);
    }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        rethrow_if_failed();
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() const { rethrow_if_failed(); }
};

}  // namespace task_detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = task_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle h) noexcept : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
        promise_type& p = handle_.promise();
        p.continuation = awaiting;
        handle_.resume();
        if (p.finished_inline) return false;
        p.awaiter_suspended = true;
        return true;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    Handle handle_;
};

namespace task_detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace task_detail

}  // namespace devhost
