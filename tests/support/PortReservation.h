// TCP ports for tests that start a server of their own: reserved across test processes for as
// long as the reserving process lives, so no parallel test can take one between the choice and
// the server's bind.
#pragma once

#include <cstdint>

namespace testing_support {

// A port of this machine that nobody listens on, reserved for this process until it ends. It
// lies outside the kernel's ephemeral range, so no bind to port 0 and no outgoing connection gets
// it; every test process (and the server's own node tests) reserves through the same names, the
// abstract Unix socket names "velkora-test-port-<port>", which the kernel frees when the holder
// ends.
std::uint16_t reservePort();

} // namespace testing_support
