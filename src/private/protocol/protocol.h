// The pieces that every wire protocol shares (package `protocol`), in one include:
// timestamps, idempotency tokens, JSONValue text forms, base64, number texts, path escaping,
// the endpoint-host check and host prefix, the typed-error and discard-body steps, and
// service exceptions.
//
//   #include "private/protocol/protocol.h"
//   std::string when = protocol::FormatTime(protocol::kISO8601TimeFormatName, t);
#pragma once

#include "private/protocol/base64.h"
#include "private/protocol/escape_path.h"
#include "private/protocol/exception.h"
#include "private/protocol/host.h"
#include "private/protocol/idempotency.h"
#include "private/protocol/jsonvalue.h"
#include "private/protocol/number_text.h"
#include "private/protocol/timestamp.h"
#include "private/protocol/unmarshal.h"
#include "private/protocol/values.h"
