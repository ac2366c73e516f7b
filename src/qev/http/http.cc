#include "qev/http/http.h"

namespace qev::http {

std::string TransportError::Text() const {
  return op + " \"" + url + "\": " + message;
}

}  // namespace qev::http
