// The one source that compiles Asio's TLS implementation for the tool.
#include <boost/asio/ssl/impl/src.hpp>
