/*
 * Defines the swagger_debug flag, on by default, gives it a second name, and passes start-up on to
 * the client package.
 */
#include "qa/lib/swaggerConnector/swagger_debug.h"

#include <gflags/gflags.h>

#include "qa/lib/swaggerConnector/client/velantra_internal_rest.h"

DEFINE_bool(swagger_debug, true, "This is for dumping Request and Response via SwaggerConnector");

namespace velantra::qa::swagger {

// A reference and not a copy, so a value set later on the command line is visible under this name
// too.
bool& FLAGS_SwaggerDebugMode = FLAGS_swagger_debug;

void InitSwaggerConnector() { client::InitDefault(); }

}  // namespace velantra::qa::swagger
