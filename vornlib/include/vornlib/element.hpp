#pragma once
// An element kind of the management center (a record type) that the generic element operations
// of a vornlib::Session can read, create, change and delete. The session works out the URL from the session's
// entry points; the element performs the request itself.
//
// Field defaults are declared in DeclareDefaults and filled in before every generic operation:
//
//   struct Host : interfaces::VornElement {
//     std::string name;
//     long long port = 0;
//     platform::Result<> DeclareDefaults(interfaces::Defaults& d) override {
//       d.Field(name, "gateway").Field(port, 8080);
//       return {};
//     }
//     ...
//   };
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/http_client.hpp"

namespace vornlib::interfaces {

// What an element's request gives: the response whatever its status, or the error.
using ElementResult = platform::Result<platform::http::ClientResponse>;

// Gives each field that is still empty (equal to its value-initialised state: "", 0, false, an
// empty list, none) its declared default; a field that holds a value keeps it.
class Defaults {
 public:
  template <class T, class U>
  Defaults& Field(T& field, U&& value) {
    if (field == T{}) field = std::forward<U>(value);
    return *this;
  }
};

class VornElement {
 public:
  virtual ~VornElement() = default;

  // Each operation gets the absolute URL worked out by the session and the session cookie text.
  virtual ElementResult Create(const std::string& url, const std::string& cookie) = 0;
  virtual ElementResult CreateSubElement(const std::string& url, const std::string& cookie) = 0;
  virtual ElementResult Delete(const std::string& url, const std::string& cookie) = 0;
  virtual ElementResult DeleteSubElement(const std::string& url, const std::string& cookie) = 0;
  virtual ElementResult Get(const std::string& url, const std::string& cookie) = 0;
  virtual ElementResult GetSubElements(const std::string& url, const std::string& cookie) = 0;
  // The kind's name, which is also the name of its entry point, e.g. "admin_user".
  virtual std::string GetTypeOf() const = 0;
  virtual ElementResult Update(const std::string& url, const std::string& cookie) = 0;
  virtual ElementResult UpdateSubElement(const std::string& url, const std::string& cookie) = 0;

  // Declares the defaults of the kind's fields (see Defaults). An error stops the generic
  // operation before anything is sent. Kinds without defaults keep this one.
  virtual platform::Result<> DeclareDefaults(Defaults& /*defaults*/) { return {}; }
};

}  // namespace vornlib::interfaces
