// The compiled part of Boost.Asio and Boost.Beast, built once here rather
// than inline in every unit that includes them (velmar_common defines the
// separate-compilation switches for every target).
#if defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
