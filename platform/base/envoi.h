// Writing a whole buffer to a stream socket, for the programs and helpers that write
// lines to a peer without a deadline of their own (the socket's send time-out, when
// set, bounds each write).
//
// Any thread may call. Never raises SIGPIPE: a peer that is gone gives false.
#pragma once

#include <string_view>

namespace mirune {

// Sends every byte of `octets` on the socket `fd`, again after a signal interrupts a
// write; false when the peer is gone, the socket fails, or its send time-out ran out.
bool envoyerTout(int fd, std::string_view octets);

}  // namespace mirune
