#pragma once

// The client layer's time type for the model records.
#include "kavix/cloud/connectors/aws/sdk/date_time.h"
