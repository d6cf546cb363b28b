// Lifetimes of the worker threads of a window: how many are alive, whether
// the window has begun to close, and bounded waits that a closing window
// cuts short. Held through a shared pointer, so a thread that ends after
// its window still finds the count it must leave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace WEXA {

class Workers : public std::enable_shared_from_this<Workers> {
public:
    // Counts one live worker from construction until destruction. Taken by
    // the starting thread, so a thread not yet scheduled counts as well.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<Workers> owner);
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();

    private:
        std::shared_ptr<Workers> owner;
    };

    static std::shared_ptr<Workers> create();

    // Runs body on a detached thread that counts as live until body returns.
    // Starts nothing and returns false once closing has begun, or when no
    // thread can be had.
    bool bStartDetached(std::function<void()> body);
    Guard guard();

    // From now on nothing new starts and every wait returns at once.
    void vBeginClosing();
    bool bClosing() const;

    int iLive() const;
    // Waits until no worker is live; false when the limit passed first.
    bool bWaitIdle(std::chrono::milliseconds limit);

    // Waits until ready() holds; ready is checked at the start and after
    // every vNotify. False when the limit passed or closing began first.
    bool bWaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit);
    // Wakes the waits to check their condition again; call it after the
    // condition's inputs changed.
    void vNotify();

private:
    Workers() = default;
    void vLeave();

    mutable std::mutex mtx;
    std::condition_variable cv;
    int live = 0;
    bool closing = false;
};

} // namespace WEXA
