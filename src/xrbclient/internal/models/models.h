// Package xrbclient/internal/models: the harness's answer envelopes and the wire form of the
// harness API (request bodies out, answers in). Only the harness client uses it.
//
//   auto body = xrbclient::internal::models::EncodeRequestBody(
//       xrbclient::internal::models::ToJson(req), secret, unique_id);   // Result<std::string>
//   xrbclient::internal::models::SendResultResponseWrapper env;
//   errors::Error err = xrbclient::internal::models::Decode(answer_body, env);
//
// Request bodies: every object's keys sorted by their bytes, no whitespace, "<", ">", "&",
// U+2028 and U+2029 escaped as \u003c, \u003e, \u0026, \u2028, \u2029, absent values as null,
// durations as integer nanoseconds, bytes as base64, numbers through a double. Answers: keys
// matched without regard to ASCII letter case (an exact spelling wins), unknown keys ignored,
// a null byte field read as empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.h"
#include "xrbclient/models/json_value.h"
#include "xrbclient/models/models.h"

namespace xrbclient::internal::models {

namespace pub = ::xrbclient::models;

// ErrorMessageResponseWrapper: the part of every answer that says what went wrong.
struct ErrorMessageResponseWrapper {
  std::string ErrorMessage;  // "errorMessage"
};

// ResponseWrapper: an operation's envelope, "errorMessage" beside an optional "data".
template <class R>
struct ResponseWrapper : ErrorMessageResponseWrapper {
  std::optional<R> Data;  // "data"
};

using CopyToDeviceResponseWrapper = ResponseWrapper<pub::CopyToDeviceResponse>;
using ExecuteOnDeviceResponseWrapper = ResponseWrapper<pub::ExecuteOnDeviceResponse>;
using ExecuteOnHostResponseWrapper = ResponseWrapper<pub::ExecuteOnHostResponse>;
using GetContextValueResponseWrapper = ResponseWrapper<pub::GetContextValueResponse>;
using PollForNotificationsResponseWrapper = ResponseWrapper<pub::PollForNotificationsResponse>;
using ReadFromDeviceResponseWrapper = ResponseWrapper<pub::ReadFromDeviceResponse>;
using SendResultResponseWrapper = ResponseWrapper<pub::SendResultResponse>;

// ToJson: the generic JSON form of a request record (every member present; absent ones null).
pub::JsonValue ToJson(const pub::CopyToDeviceRequest& r);
pub::JsonValue ToJson(const pub::ExecuteOnDeviceRequest& r);
pub::JsonValue ToJson(const pub::ExecuteOnHostRequest& r);
pub::JsonValue ToJson(const pub::GetContextValueRequest& r);
pub::JsonValue ToJson(const pub::ReadFromDeviceRequest& r);
pub::JsonValue ToJson(const pub::SendResultRequest& r);

// EncodeRequestBody: the wire body of `request` (a JSON object; anything else is a fault,
// std::invalid_argument) with "secret" and "uniqueId" set, replacing members of those names.
// Fails for a number that is not finite. Texts that are not valid UTF-8 have each bad byte
// replaced by U+FFFD.
errors::Result<std::string> EncodeRequestBody(pub::JsonValue request, std::string_view secret,
                                              std::string_view unique_id);

// WriteJson: the compact wire text of any JSON value (see the overview above); fails for a
// number that is not finite.
errors::Result<std::string> WriteJson(const pub::JsonValue& value);

// Decode: fills an envelope from an answer body; a body that is not valid JSON for it gives an
// error saying why. Members missing from the body keep their values.
errors::Error Decode(std::string_view body, ErrorMessageResponseWrapper& out);
errors::Error Decode(std::string_view body, CopyToDeviceResponseWrapper& out);
errors::Error Decode(std::string_view body, ExecuteOnDeviceResponseWrapper& out);
errors::Error Decode(std::string_view body, ExecuteOnHostResponseWrapper& out);
errors::Error Decode(std::string_view body, GetContextValueResponseWrapper& out);
errors::Error Decode(std::string_view body, PollForNotificationsResponseWrapper& out);
errors::Error Decode(std::string_view body, ReadFromDeviceResponseWrapper& out);
errors::Error Decode(std::string_view body, SendResultResponseWrapper& out);

// DecodeJsonString: the text held by a JSON text that is one JSON string.
errors::Result<std::string> DecodeJsonString(std::string_view json);

// Base64Encode, Base64Decode: standard alphabet with padding; decoding skips CR and LF and
// fails on anything else that is not base64.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace xrbclient::internal::models
