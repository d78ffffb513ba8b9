// Runs a test coroutine to its end on a fresh single-threaded io_context.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>

namespace zuvo::tunnel::test {

namespace asio = boost::asio;

inline void run(std::function<asio::awaitable<void>()> body) {
    asio::io_context io;
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
        failure = e;
        done = true;
    });
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    if (!done)
        throw std::runtime_error("test coroutine never finished");
}

} // namespace zuvo::tunnel::test

// ASSERT_TRUE/ASSERT_FALSE for coroutines, which cannot use gtest's plain `return`.
#define CO_ASSERT_TRUE(cond)                                                                       \
    if (!(cond)) {                                                                                 \
        ADD_FAILURE() << "expected true: " #cond;                                                  \
        co_return;                                                                                 \
    }
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
