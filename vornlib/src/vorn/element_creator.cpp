// Generic element operations: the URL comes from the session's entry points, the request from the
// element kind itself.
#include <string>

#include "vornlib/vorn/vorn.hpp"

namespace vorn {
namespace {

using interfaces::ElementResult;
using interfaces::VornElement;

// Each operation runs this before it asks for the type or builds a URL, so an element whose
// defaults fail ends the call with that error and no request goes out. The Defaults object lives
// only for this call.
platform::Result<> FillDefaults(VornElement& element) {
  interfaces::Defaults defaults;
  return element.DeclareDefaults(defaults);
}

}  // namespace

// The type name doubles as the entry point name. An unknown type, or a session with no entry
// points loaded, gives an empty URL, which is handed to the element as it is.
ElementResult Vorn::GetElements(VornElement& element) const {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  return element.Get(EntryPointUrl(element.GetTypeOf()), cookie_);
}

ElementResult Vorn::GetElement(VornElement& element, long long id) const {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  return element.Get(EntryPointUrl(element.GetTypeOf()) + "/" + std::to_string(id), cookie_);
}

// Nothing here logs in: cookie_ is passed as it stands, so the caller must have opened the session
// first.
ElementResult Vorn::CreateElement(VornElement& element) const {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  return element.Create(EntryPointUrl(element.GetTypeOf()), cookie_);
}

// Unlike GetElement, no id is appended: the element's Update receives the bare entry point URL.
ElementResult Vorn::UpdateElement(VornElement& element) const {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  return element.Update(EntryPointUrl(element.GetTypeOf()), cookie_);
}

ElementResult Vorn::DeleteElement(VornElement& element) const {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  return element.Delete(EntryPointUrl(element.GetTypeOf()), cookie_);
}

platform::Result<std::string> Vorn::SubElementUrl(VornElement& parent, VornElement& sub_element,
                                                  long long parent_id) const {
  if (auto filled = FillDefaults(parent); !filled) return std::unexpected(filled.error());
  if (auto filled = FillDefaults(sub_element); !filled) return std::unexpected(filled.error());
  return EntryPointUrl(parent.GetTypeOf()) + "/" + std::to_string(parent_id) + "/" +
         sub_element.GetTypeOf();
}

// The parent issues this request, while creating, updating and deleting go through the
// sub-element.
ElementResult Vorn::GetSubElements(VornElement& parent, VornElement& sub_element,
                                   long long parent_id) const {
  auto url = SubElementUrl(parent, sub_element, parent_id);
  if (!url) return std::unexpected(url.error());
  return parent.GetSubElements(*url, cookie_);
}

ElementResult Vorn::CreateSubElement(VornElement& parent, VornElement& sub_element,
                                     long long parent_id) const {
  auto url = SubElementUrl(parent, sub_element, parent_id);
  if (!url) return std::unexpected(url.error());
  return sub_element.CreateSubElement(*url, cookie_);
}

// The URL ends at the sub-element's type and names no single sub-element; the same holds for
// DeleteSubElement.
ElementResult Vorn::UpdateSubElement(VornElement& parent, VornElement& sub_element,
                                     long long parent_id) const {
  auto url = SubElementUrl(parent, sub_element, parent_id);
  if (!url) return std::unexpected(url.error());
  return sub_element.UpdateSubElement(*url, cookie_);
}

ElementResult Vorn::DeleteSubElement(VornElement& parent, VornElement& sub_element,
                                     long long parent_id) const {
  auto url = SubElementUrl(parent, sub_element, parent_id);
  if (!url) return std::unexpected(url.error());
  return sub_element.DeleteSubElement(*url, cookie_);
}

}  // namespace vorn
