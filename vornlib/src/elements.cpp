// Generic element operations: the URL comes from the session's entry points, the request from the
// element kind itself.
#include <string>

#include "vornlib/client.hpp"

namespace vornlib {
namespace {

using interfaces::ElementResult;
using interfaces::VornElement;

// The Defaults object lives only for this call, so whatever the element needs from it must be
// stored in the element by the time DeclareDefaults returns.
platform::Result<> FillDefaults(VornElement& element) {
  interfaces::Defaults defaults;
  return element.DeclareDefaults(defaults);
}

// Runs a sub-element operation once its URL is known; a failure to find the URL is the answer.
template <class Operation>
ElementResult AtUrl(const platform::Result<std::string>& url, Operation operation) {
  if (!url) return std::unexpected(url.error());
  return operation(*url);
}

}  // namespace

// The steps have a fixed order: a failure to fill the defaults returns before any login is tried,
// and the entry point URL and cookie_ are read only once Login has succeeded.
ElementResult Session::GetElements(VornElement& element) {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  return element.Get(EntryPointUrl(element.GetTypeOf()), cookie_);
}

// The id is appended in decimal as one more path segment: with an entry point URL ending in
// "/role" and id 7, the element is asked to Get a URL ending in "/role/7".
ElementResult Session::GetElement(VornElement& element, long long id) {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  return element.Get(EntryPointUrl(element.GetTypeOf()) + "/" + std::to_string(id), cookie_);
}

ElementResult Session::CreateElement(VornElement& element) {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  return element.Create(EntryPointUrl(element.GetTypeOf()), cookie_);
}

// Takes no id and passes the bare entry point URL, so what tells this element from others of its
// type can come only from the element object itself.
ElementResult Session::UpdateElement(VornElement& element) {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  return element.Update(EntryPointUrl(element.GetTypeOf()), cookie_);
}

// As in UpdateElement, the URL carries no id; the caller has to pass an element that already
// identifies what is to be deleted.
ElementResult Session::DeleteElement(VornElement& element) {
  if (auto filled = FillDefaults(element); !filled) return std::unexpected(filled.error());
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  return element.Delete(EntryPointUrl(element.GetTypeOf()), cookie_);
}

// Both elements get their defaults before the login, so either one can fail without a session
// being opened. Only the parent's type is looked up as an entry point; the sub-element's type is
// appended as text. With parent id 12 and a sub-element type "x", the result is the parent's entry
// point URL followed by "/12/x".
platform::Result<std::string> Session::SubElementUrl(VornElement& parent, VornElement& sub_element,
                                                     long long parent_id) {
  if (auto filled = FillDefaults(parent); !filled) return std::unexpected(filled.error());
  if (auto filled = FillDefaults(sub_element); !filled) return std::unexpected(filled.error());
  if (auto opened = Login(); !opened) return std::unexpected(opened.error());
  return EntryPointUrl(parent.GetTypeOf()) + "/" + std::to_string(parent_id) + "/" +
         sub_element.GetTypeOf();
}

// The parent makes this request, while in the three operations below the sub-element makes it. In
// all four, both objects have had their defaults filled by SubElementUrl.
ElementResult Session::GetSubElements(VornElement& parent, VornElement& sub_element,
                                      long long parent_id) {
  return AtUrl(SubElementUrl(parent, sub_element, parent_id),
               [&](const std::string& url) { return parent.GetSubElements(url, cookie_); });
}

ElementResult Session::CreateSubElement(VornElement& parent, VornElement& sub_element,
                                        long long parent_id) {
  // Capturing by reference is sound because AtUrl runs the lambda before it returns. cookie_ is
  // read inside the lambda, which runs after SubElementUrl has logged in, so it is the cookie as
  // that login left it.
  return AtUrl(SubElementUrl(parent, sub_element, parent_id),
               [&](const std::string& url) { return sub_element.CreateSubElement(url, cookie_); });
}

ElementResult Session::UpdateSubElement(VornElement& parent, VornElement& sub_element,
                                        long long parent_id) {
  return AtUrl(SubElementUrl(parent, sub_element, parent_id),
               [&](const std::string& url) { return sub_element.UpdateSubElement(url, cookie_); });
}

ElementResult Session::DeleteSubElement(VornElement& parent, VornElement& sub_element,
                                        long long parent_id) {
  // The URL stops at the sub-element's type, so the sub-element object has to say which one is
  // meant.
  return AtUrl(SubElementUrl(parent, sub_element, parent_id),
               [&](const std::string& url) { return sub_element.DeleteSubElement(url, cookie_); });
}

}  // namespace vornlib
