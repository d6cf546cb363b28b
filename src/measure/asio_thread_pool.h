// The event-loop pool the FTP sessions and the tick run on.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace WEXA {

// A fixed set of event loops, each kept alive by a work guard and run by its
// own thread.
class AsioThreadPool {
public:
    explicit AsioThreadPool(std::size_t n);
    ~AsioThreadPool();
    AsioThreadPool(const AsioThreadPool&) = delete;
    AsioThreadPool& operator=(const AsioThreadPool&) = delete;

    boost::asio::io_context& getIoContext();
    // Releases the guards and joins every thread.
    void stop();
    std::size_t size() const { return vecThreads.size(); }

private:
    using guard_type = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<boost::asio::io_context> vecIoContexts;
    std::vector<std::unique_ptr<guard_type>> vecWorkGuards;
    std::vector<std::thread> vecThreads;
    std::size_t nNextIoContext = 0;
};

} // namespace WEXA
