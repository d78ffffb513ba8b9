// The blocking pool, and the one translation unit that compiles Boost.Asio's implementation.
#include <boost/asio/impl/src.hpp>

#include <zuvo/util/async.hpp>

namespace zuvo::util {

asio::thread_pool &blocking_pool() {
    // Leaked on purpose: worker threads may still finish a transfer while static objects are
    // destroyed at exit.
    static auto *pool = new asio::thread_pool(4);
    return *pool;
}

} // namespace zuvo::util
