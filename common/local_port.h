// A free port on the loopback interface, for a server that must be told its
// port before it starts (llama-server, the runtime under test).
#pragma once

namespace common {

// A loopback port that was free a moment ago (bind 127.0.0.1:0), or 0 when
// none can be learned. Another program may take it before it is used.
int freeLoopbackPort();

}  // namespace common
