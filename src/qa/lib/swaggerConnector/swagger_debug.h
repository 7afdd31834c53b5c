// The flag of the management REST client package and its start-up.
#pragma once

#include <gflags/gflags_declare.h>

DECLARE_bool(swagger_debug);

namespace velantra::qa::swagger {

// The value behind --swagger_debug. Nothing reads it: requests and
// responses are never dumped because of it.
extern bool& FLAGS_SwaggerDebugMode;

// Builds the management root client's Default (which sends nothing); run at
// program start-up, before the command line is parsed.
void InitSwaggerConnector();

}  // namespace velantra::qa::swagger
