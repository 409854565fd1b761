#pragma once

// Creates the wireless logger server on an I/O context of its own and starts
// the one thread that runs it for the life of the process (stopped and joined
// should the process exit). A server that cannot be created (the port taken,
// say) is logged at level 0 and the gateway runs on without it.
void startWirelessServer();
