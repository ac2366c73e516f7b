// Lexical cleaning and joining of "/"-separated paths: URL paths and host paths alike. Nothing
// here touches the file system, and "/" is the separator whatever the platform.
//
//   namespace cp = internal::cleanpath;
//   cp::Clean("a//b/../c/.");                                // "a/c"
//   const std::string_view pieces[] = {"/logs/", "group", "", "iam/"};
//   cp::Join(pieces, cp::FinalSlash::kDrop);                 // "/logs/group/iam"
//   cp::Join(pieces, cp::FinalSlash::kKeep);                 // "/logs/group/iam/"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace internal::cleanpath {

// Clean: the shortest path lexically equal to `path`: runs of slashes become one, "." segments
// go, a ".." segment takes back the segment before it, ".." segments at the start of a rooted
// path go while those at the start of a relative path stay. The result ends in "/" only when
// it is "/" itself; "." stands for an empty result.
std::string Clean(std::string_view path);

// IsClean: whether Clean gives `path` back unchanged.
bool IsClean(std::string_view path);

// FinalSlash: what Join does with a "/" that ends the last piece. kDrop: the cleaned result
// is all; kKeep: the "/" is put back after cleaning, unless the result is "/" itself.
enum class FinalSlash : std::uint8_t { kDrop, kKeep };

// Join: the non-empty pieces joined with "/" and cleaned, the last piece's final "/" treated
// as `final_slash` says; "" when there are no pieces or every piece is empty.
std::string Join(std::span<const std::string_view> pieces, FinalSlash final_slash);

}  // namespace internal::cleanpath
