// Content MD5: the "Content-Md5" header of a request body, the standard base64 text of the
// body's MD5 digest. The object-storage operations that need it append the step to their
// request's Build list after the protocol's build step:
//
//   req->Handlers.Build.PushBackNamed({"contentMd5Handler", checksum::AddBodyContentMD5Handler});
#pragma once

namespace qev::request {
class Request;
}  // namespace qev::request

namespace checksum {

// AddBodyContentMD5Handler sets "Content-Md5" from the body's bytes between its current
// position and its end (the position is restored). Nothing happens when the header is already
// set, when Z5DisableContentMD5Validation is on or when the request is being presigned. A body
// that cannot seek gets no header (with a logger configured, one line saying so). A read or
// seek failure sets the request's error "ContentMD5" / "failed to compute body MD5".
void AddBodyContentMD5Handler(qev::request::Request& r);

}  // namespace checksum
