// Sample values per parameter kind and fixture bodies per payload, so that a
// loop can run every row of a table (against the loopback peer here, against
// the management stand-in once both meet).
#pragma once

#include <string>

#include "qa/lib/restRuntime/operation.h"

namespace velantra::qa::rest::testing {

// The value a parameter of this kind gets in a sample call.
Value SampleValue(const ParamRow& p);
// Every parameter of the row set to its sample; a model body as an empty
// record, the other body kinds as a sample of their own.
Params SampleParams(const OpRow& row);
// A body the declared response decodes: a full record, a list of one, a list
// of texts, bytes; "" without a payload.
std::string FixtureBody(const ResponseRow& r);
// A 2xx the row does not declare (200 for a 201 operation).
int UndeclaredSuccess(const OpRow& row);

}  // namespace velantra::qa::rest::testing
