// The windows tests use the shared widgets application.
#pragma once
#include "support/WidgetsApplication.h"
