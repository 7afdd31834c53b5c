// Flags of the SunRPC transport that other parts of the network layer read.
#include <gflags/gflags.h>

DEFINE_int32(sunrpc_max_message_size, 134217728,
             "Largest SunRPC message in bytes.");
