#include "qev/signer/v4/body_digest.h"

#include <cstdint>

#include "internal/typetext/typetext.h"
#include "qev/body.h"

namespace qev::signer::v4 {

namespace {

// HashBody appends the hex SHA-256 of the body from its current position to `out`, and puts
// the body back at that position.
errors::Error HashBody(http::ReadSeeker& body, std::string& out) {
  auto start = body.Seek(0, 1);
  if (!start) return errors::New(start.error());
  // The remaining length, measured by seeking (the body was found seekable).
  int64_t remaining = -1;
  if (auto end = body.Seek(0, 2); end && *end >= *start) {
    if (auto back = body.Seek(*start, 0); !back) return errors::New(back.error());
    remaining = *end - *start;
  } else if (auto back = body.Seek(*start, 0); !back) {
    return errors::New(back.error());
  }
  crypto::Sha256Stream hash;
  char buf[16384];
  while (remaining != 0) {
    size_t want = sizeof buf;
    if (remaining > 0 && static_cast<int64_t>(want) > remaining)
      want = static_cast<size_t>(remaining);
    auto n = body.Read(buf, want);
    if (!n) return errors::New("failed to read the request body: " + n.error());
    if (*n == 0) break;
    hash.Update(buf, *n);
    if (remaining > 0) remaining -= static_cast<int64_t>(*n);
  }
  auto digest = hash.Final();
  if (auto back = body.Seek(*start, 0); !back) return errors::New(back.error());
  crypto::AppendHex(out, digest);
  return {};
}

}  // namespace

errors::Error AppendStreamedDigest(http::ReadSeeker& body, std::string& out) {
  // An attempt's lockable reader is as rewindable as the source it reads.
  const http::Reader* probe = &body;
  if (typeid(*probe) == typeid(request::OffsetReader)) {
    probe = static_cast<const request::OffsetReader*>(probe)->source().get();
  }
  // Every ReadSeeker can seek except a wrapper over a reader that cannot.
  if (probe && typeid(*probe) == typeid(ReaderSeekerCloser) && !IsReaderSeekable(probe)) {
    return errors::Errorf("cannot use unseekable request body {}, for signed request with body",
                          ::internal::typetext::NameOf(*probe));
  }
  return HashBody(body, out);
}

}  // namespace qev::signer::v4
