// spdlog's implementation, compiled once for every program and test (as fmt.cpp beside it, and
// for the same reasons): the sources that log see only spdlog's declarations. The async headers
// come before the thread pool's implementation, which needs their types.
#include <spdlog/async.h>
#include <spdlog/async_logger-inl.h>
#include <spdlog/cfg/helpers-inl.h>
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/details/thread_pool-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/pattern_formatter-inl.h>
#include <spdlog/sinks/ansicolor_sink-inl.h>
#include <spdlog/sinks/base_sink-inl.h>
#include <spdlog/sinks/sink-inl.h>
#include <spdlog/sinks/stdout_color_sinks-inl.h>
#include <spdlog/sinks/stdout_sinks-inl.h>
#include <spdlog/spdlog-inl.h>

#include <mutex>

namespace spdlog {

using details::console_mutex;
using details::console_nullmutex;

template class sinks::base_sink<std::mutex>;
template class sinks::base_sink<details::null_mutex>;

// The console sinks, for the locking and the non-locking console mutex; the default logger
// writes to a colour sink on standard output.
#define ZUVO_CONSOLE_SINKS(mutex)                                                                 \
    template class sinks::stdout_sink_base<mutex>;                                                \
    template class sinks::stdout_sink<mutex>;                                                     \
    template class sinks::stderr_sink<mutex>;                                                     \
    template class sinks::ansicolor_sink<mutex>;                                                  \
    template class sinks::ansicolor_stdout_sink<mutex>;                                           \
    template class sinks::ansicolor_stderr_sink<mutex>;
ZUVO_CONSOLE_SINKS(console_mutex)
ZUVO_CONSOLE_SINKS(console_nullmutex)
#undef ZUVO_CONSOLE_SINKS

template std::shared_ptr<logger> stdout_logger_mt<synchronous_factory>(const std::string&);
template std::shared_ptr<logger> stdout_logger_st<synchronous_factory>(const std::string&);
template std::shared_ptr<logger> stderr_logger_mt<synchronous_factory>(const std::string&);
template std::shared_ptr<logger> stderr_logger_st<synchronous_factory>(const std::string&);

} // namespace spdlog
