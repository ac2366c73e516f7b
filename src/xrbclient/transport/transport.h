// Package xrbclient/transport: the harness client's HTTP transport over libcurl. One call is one
// POST of a JSON body over plain HTTP, never through a proxy, waiting for the answer with no
// time limit. Transfer handles are kept in one pool for the process and reused
// with their open connections; any number of threads can post at once.
//
//   xrbclient::transport::Start();   // once, before the threads that post
//   auto answer = xrbclient::transport::Post("http://127.0.0.1:8080/sendResult/v1", body);
//   if (!answer) { /* answer.error(): why the transfer failed */ }
//   else if (answer->status == 200) { /* answer->body */ }
#pragma once

#include <expected>
#include <string>

namespace xrbclient::transport {

// Answer: the status and the body of an answer.
struct Answer {
  long status = 0;
  std::string body;
};

// Start sets the transfer library up; it is done once, before any thread posts.
void Start();

// Post sends `body` as a JSON request body to `url` and reads the whole answer; a transfer
// failure gives its reason ("cannot create a transfer handle", or the library's text).
std::expected<Answer, std::string> Post(const std::string& url, const std::string& body);

}  // namespace xrbclient::transport
