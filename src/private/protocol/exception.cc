/*
 * Derives an exception's code, message and text from its shape descriptor, so generated records
 * need no code of their own for these. It also looks up constructors by error code with a binary
 * search, which relies on the strict order that CheckSorted enforces.
 */
#include "private/protocol/exception.h"

#include <stdexcept>

#include "qev/qevutil/prettify.h"

namespace protocol {
namespace {

const qev::shape::Member* MessageMember(const qev::shape::Record& shape) {
  if (const qev::shape::Member* m = shape.Find("Message_")) return m;
  return shape.Find("Message");
}

}  // namespace

std::string ServiceException::Code() const { return Shape().name; }

std::string ServiceException::Message() const {
  const qev::shape::Member* m = MessageMember(Shape());
  if (m == nullptr) return "";
  // Deref looks through the optional; an unset message then yields no string and ends as "".
  const qev::shape::Value v = qev::shape::Value{m->type, m->Slot(Self())}.Deref();
  const std::string* s = v.As<std::string>();
  return s != nullptr ? *s : std::string();
}

std::string ServiceException::Text() const {
  std::string text = Code() + ": " + Message();
  const qev::shape::Member* msg = MessageMember(Shape());
  bool more = false;
  for (const qev::shape::Member& m : Shape().members) {
    // Compared by address, so with no message member every member except RespMetadata counts as
    // more.
    if (&m != msg && std::string_view(m.name) != "RespMetadata") more = true;
  }
  if (more) text += "\n" + qev::qevutil::Prettify(qev::shape::Value{Shape().type, Self()});
  return text;
}

ExceptionCtor FindException(ExceptionTable table, std::string_view code) {
  auto it = std::lower_bound(table.begin(), table.end(), code,
                             [](const ExceptionEntry& e, std::string_view c) { return e.code < c; });
  // lower_bound gives the first code not less than the wanted one, which may be a different code.
  if (it == table.end() || it->code != code) return nullptr;
  return it->make;
}

void CheckSorted(ExceptionTable table) {
  for (size_t i = 1; i < table.size(); ++i) {
    // Strict comparison also rejects duplicate codes; tables of zero or one entry pass.
    if (!(table[i - 1].code < table[i].code)) {
      throw std::invalid_argument("error-code table out of order at " +
                                  std::string(table[i].code));
    }
  }
}

}  // namespace protocol
