/*
 * Counts a window's detached threads and lets callers wait on that count or on a condition of
 * their own. A Guard raises the count when built and lowers it when destroyed, and its shared
 * pointer keeps the Workers alive until then. One mutex covers the count and the closing flag.
 */
#include "flow/workers.h"

#include <system_error>
#include <thread>

namespace WEXA {

Workers::Guard::Guard(std::shared_ptr<Workers> o) : owner(std::move(o)) {
    std::lock_guard<std::mutex> lock(owner->mtx);
    ++owner->live;
}

// A moved-from guard has a null owner and lowers nothing, so moving it into a thread's closure
// still gives one decrement.
Workers::Guard::~Guard() {
    if (owner) {
        owner->vLeave();
    }
}

std::shared_ptr<Workers> Workers::create() {
    return std::shared_ptr<Workers>(new Workers);
}

Workers::Guard Workers::guard() {
    return Guard(shared_from_this());
}

void Workers::vLeave() {
    {
        std::lock_guard<std::mutex> lock(mtx);
        --live;
    }
    cv.notify_all();
}

bool Workers::bStartDetached(std::function<void()> body) {
    if (bClosing()) {
        return false;
    }
    Guard g = guard();
    try {
        std::thread([g = std::move(g), body = std::move(body)]() mutable {
            body();
            // The guard leaves with the lambda, after body's own locals.
        }).detach();
    } catch (const std::system_error&) {
        // The closure that took the guard is already destroyed here, so the count has fallen
        // again.
        return false;
    }
    return true;
}

void Workers::vBeginClosing() {
    {
        std::lock_guard<std::mutex> lock(mtx);
        closing = true;
    }
    cv.notify_all();
}

bool Workers::bClosing() const {
    std::lock_guard<std::mutex> lock(mtx);
    return closing;
}

int Workers::iLive() const {
    std::lock_guard<std::mutex> lock(mtx);
    return live;
}

bool Workers::bWaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mtx);
    return cv.wait_for(lock, limit, [this] { return live == 0; });
}

// ready runs with mtx held, so it must not call bClosing, iLive, guard or vNotify, which lock it
// too.
bool Workers::bWaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mtx);
    bool met = false;
    cv.wait_for(lock, limit, [&] {
        met = !closing && ready();
        return met || closing;
    });
    return met;
}

void Workers::vNotify() {
    // Taking the lock orders this wake after a waiter's check, so no wake
    // is lost between the check and the wait.
    { std::lock_guard<std::mutex> lock(mtx); }
    cv.notify_all();
}

} // namespace WEXA
