// The one source that compiles the implementation of Beast and of Asio's TLS layer for the
// library and the programs that link it (Asio's own core is compiled in the utility library).
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
