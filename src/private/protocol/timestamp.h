// Timestamps on the wire: the three named formats "rfc822", "iso8601" and "unixTimestamp".
// Every format writes the instant in UTC at millisecond precision (truncated toward the
// past); reading tries the format's layouts in order and takes the first that reads the whole
// text.
//
//   protocol::FormatTime(protocol::kISO8601TimeFormatName, t);   // "2024-03-05T07:08:09.5Z"
//   auto t = protocol::ParseTime(protocol::kRFC822TimeFormatName,
//                                "Tue, 05 Mar 2024 07:08:09 GMT");
//
// A format name other than the three is a programming fault (std::invalid_argument with
// "unknown timestamp format name, " and the name).
#pragma once

#include <string>
#include <string_view>

#include "errors/error.h"
#include "qev/shape/shape.h"
#include "qev/shape/time.h"

namespace protocol {

inline constexpr std::string_view kRFC822TimeFormatName = "rfc822";
inline constexpr std::string_view kISO8601TimeFormatName = "iso8601";
inline constexpr std::string_view kUnixTimeFormatName = "unixTimestamp";

// FormatTime: the text of `t` in the named format.
std::string FormatTime(std::string_view name, const qev::shape::Time& t);
// FormatTime: the same for a member's format (kDefault is a fault).
std::string FormatTime(qev::shape::TimestampFormat format, const qev::shape::Time& t);
// AppendTime: FormatTime appended to `out`.
void AppendTime(std::string& out, qev::shape::TimestampFormat format, const qev::shape::Time& t);

// ParseTime: the instant that `value` names in the named format. Texts that no layout reads
// fail with "unable to parse time string, parse errors:" and one line per layout tried.
errors::Result<qev::shape::Time> ParseTime(std::string_view format_name, std::string_view value);
errors::Result<qev::shape::Time> ParseTime(qev::shape::TimestampFormat format,
                                           std::string_view value);

// FormatName: the name of a member's format ("" for kDefault).
std::string_view FormatName(qev::shape::TimestampFormat format);

// ParseUnixTimestampNumber: a JSON number's decimal text as seconds since the epoch, cut
// toward zero to whole milliseconds (exactly, in decimal: 3.9999 gives 3.999 s, 17096224.819
// gives 17096224.819 s); in UTC.
errors::Result<qev::shape::Time> ParseUnixTimestampNumber(std::string_view number_text);

}  // namespace protocol
