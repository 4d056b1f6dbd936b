#pragma once
// Every record the agent exchanges with the organisation's server, by area.

#include "api/auth.h"        // sign-in, renewal, revalidation
#include "api/devices.h"     // device registration and the browser device link
#include "api/error_body.h"  // refusals
#include "api/notes.h"       // note upload
#include "api/policy.h"      // organisation policy
#include "api/projects.h"    // projects and tasks
#include "api/telemetry.h"   // start check, heartbeat, intervals, screenshot presign
