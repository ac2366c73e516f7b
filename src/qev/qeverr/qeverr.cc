#include "qev/qeverr/qeverr.h"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "internal/digest/digest.h"

namespace qev::qeverr {

namespace {

std::string Layout(std::string_view code, std::string_view message, std::string_view extra,
                   const std::string* cause_text) {
  std::string out;
  out.reserve(code.size() + message.size() + extra.size() + 16);
  out.append(code).append(": ").append(message);
  if (!extra.empty()) out.append("\n\t").append(extra);
  if (cause_text != nullptr) out.append("\ncaused by: ").append(*cause_text);
  return out;
}

// baseError: code, message and the underlying errors (empty when there is no cause).
class BaseError final : public BatchedErrors {
 public:
  BaseError(std::string code, std::string message, std::vector<errors::Error> errs)
      : code_(std::move(code)), message_(std::move(message)), errs_(std::move(errs)) {}

  std::string Code() const override { return code_; }
  std::string Message() const override { return message_; }
  std::vector<errors::Error> OrigErrs() const override { return errs_; }

  errors::Error OrigErr() const override {
    switch (errs_.size()) {
      case 0:
        return {};
      case 1:
        return errs_[0];
      default:
        break;
    }
    if (auto* first = dynamic_cast<const Error*>(errs_[0].get())) {
      return NewBatchError(first->Code(), first->Message(),
                           std::vector<errors::Error>(errs_.begin() + 1, errs_.end()));
    }
    return NewBatchError("BatchedErrors", "multiple errors occurred", errs_);
  }

  std::string Text() const override {
    if (errs_.empty()) return Layout(code_, message_, "", nullptr);
    // The causes print as an error list: their texts joined by line breaks.
    std::string list;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i > 0) list += '\n';
      list += errs_[i].Text();
    }
    return Layout(code_, message_, "", &list);
  }

  const errors::ErrorValue* Unwrap() const override {
    return errs_.empty() ? nullptr : errs_[0].get();
  }

 private:
  std::string code_;
  std::string message_;
  std::vector<errors::Error> errs_;
};

// requestError: an SDK error with the HTTP status and the request id of the answer.
class RequestError final : public RequestFailure, public BatchedErrors {
 public:
  RequestError(errors::Error wrapped, const Error* sdk, int status_code, std::string request_id)
      : wrapped_(std::move(wrapped)),
        sdk_(sdk),
        status_code_(status_code),
        request_id_(std::move(request_id)) {}

  std::string Code() const override { return sdk_->Code(); }
  std::string Message() const override { return sdk_->Message(); }
  errors::Error OrigErr() const override { return sdk_->OrigErr(); }
  int StatusCode() const override { return status_code_; }
  std::string RequestID() const override { return request_id_; }

  std::vector<errors::Error> OrigErrs() const override {
    if (auto* batch = dynamic_cast<const BatchedErrors*>(sdk_)) return batch->OrigErrs();
    return {sdk_->OrigErr()};
  }

  std::string Text() const override {
    std::string extra =
        fmt::format("status code: {}, request id: {}", status_code_, request_id_);
    errors::Error cause = OrigErr();
    std::string cause_text = cause.Text();
    return Layout(Code(), Message(), extra, cause ? &cause_text : nullptr);
  }

  const errors::ErrorValue* Unwrap() const override { return wrapped_.get(); }

 private:
  errors::Error wrapped_;
  const Error* sdk_;
  int status_code_;
  std::string request_id_;
};

// unmarshalError: an SDK error with the raw bytes that could not be decoded.
class UnmarshalErr final : public UnmarshalError {
 public:
  UnmarshalErr(errors::Error wrapped, std::string bytes)
      : wrapped_(std::move(wrapped)), sdk_(wrapped_.As<Error>()), bytes_(std::move(bytes)) {}

  std::string Code() const override { return sdk_->Code(); }
  std::string Message() const override { return sdk_->Message(); }
  errors::Error OrigErr() const override { return sdk_->OrigErr(); }
  const std::string& Bytes() const override { return bytes_; }

  std::string Text() const override {
    errors::Error cause = OrigErr();
    std::string cause_text = cause.Text();
    return Layout(Code(), Message(), HexDump(bytes_), cause ? &cause_text : nullptr);
  }

  const errors::ErrorValue* Unwrap() const override { return wrapped_.get(); }

 private:
  errors::Error wrapped_;
  const Error* sdk_;
  std::string bytes_;
};

}  // namespace

errors::Error New(std::string code, std::string message, errors::Error cause) {
  std::vector<errors::Error> errs;
  if (cause) errs.push_back(std::move(cause));
  return errors::Error::Make<BaseError>(std::move(code), std::move(message), std::move(errs));
}

errors::Error NewBatchError(std::string code, std::string message,
                            std::vector<errors::Error> errs) {
  return errors::Error::Make<BaseError>(std::move(code), std::move(message), std::move(errs));
}

errors::Error NewRequestFailure(errors::Error err, int status_code, std::string request_id) {
  const Error* sdk = err ? dynamic_cast<const Error*>(err.get()) : nullptr;
  if (sdk == nullptr) {
    throw std::invalid_argument("NewRequestFailure needs an SDK error to wrap");
  }
  return errors::Error::Make<RequestError>(std::move(err), sdk, status_code,
                                           std::move(request_id));
}

errors::Error NewUnmarshalError(errors::Error cause, std::string message, std::string bytes) {
  return errors::Error::Make<UnmarshalErr>(New("UnmarshalError", std::move(message),
                                               std::move(cause)),
                                           std::move(bytes));
}

std::string SprintError(std::string_view code, std::string_view message, std::string_view extra,
                        const errors::Error& cause) {
  if (!cause) return Layout(code, message, extra, nullptr);
  std::string cause_text = cause.Text();
  return Layout(code, message, extra, &cause_text);
}

std::string HexDump(std::string_view bytes) {
  std::string out;
  for (size_t off = 0; off < bytes.size(); off += 16) {
    size_t n = std::min<size_t>(16, bytes.size() - off);
    out += fmt::format("{:08x}  ", off);
    for (size_t j = 0; j < 16; ++j) {
      if (j < n) {
        ::internal::digest::AppendHex(out, &bytes[off + j], 1);
        out += ' ';
      } else {
        out += "   ";
      }
      if (j == 7) out += ' ';
    }
    out += " |";
    for (size_t j = 0; j < n; ++j) {
      auto c = static_cast<unsigned char>(bytes[off + j]);
      out += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  return out;
}

}  // namespace qev::qeverr
