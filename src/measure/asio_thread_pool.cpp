// The event-loop pool: one thread per loop, each loop kept alive until stop.
#include "measure/asio_thread_pool.h"

#include "gCommon.h"

#include <exception>

namespace WEXA {

namespace {

void RunPoolLoop(boost::asio::io_context& ctx) {
    for (;;) {
        try {
            ctx.run();
            return;
        } catch (const std::exception& e) {
            // A handler that throws must not end the program from a pool thread.
            gCommon::vSavelog(wxString("[AsioThreadPool] handler failed: ") +
                              wxString::FromUTF8(e.what()));
        } catch (...) {
            gCommon::vSavelog("[AsioThreadPool] handler failed");
        }
    }
}

} // namespace

AsioThreadPool::AsioThreadPool(std::size_t n) : vecIoContexts(n) {
    for (auto& ctx : vecIoContexts) {
        vecWorkGuards.push_back(std::make_unique<guard_type>(boost::asio::make_work_guard(ctx)));
    }
    for (auto& ctx : vecIoContexts) {
        vecThreads.emplace_back([&ctx] { RunPoolLoop(ctx); });
    }
}

AsioThreadPool::~AsioThreadPool() {
    stop();
}

boost::asio::io_context& AsioThreadPool::getIoContext() {
    auto& ctx = vecIoContexts[nNextIoContext];
    nNextIoContext = (nNextIoContext + 1) % vecIoContexts.size();
    return ctx;
}

void AsioThreadPool::stop() {
    for (auto& g : vecWorkGuards) {
        g.reset();
    }
    for (auto& t : vecThreads) {
        if (t.joinable()) {
            t.join();
        }
    }
}

} // namespace WEXA
