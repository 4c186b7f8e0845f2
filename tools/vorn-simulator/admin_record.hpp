#pragma once
// Administrator elements: the check a body must pass to become one, and how one is rendered.
#include <string_view>

#include "platform/error.hpp"
#include "state.hpp"
#include "urls.hpp"

namespace vorn_simulator {

// Checks an administrator body (creation when `current` is null, else an update of `current`,
// the stored form) and returns the stored form: every member present, in the element's order,
// references without their origin. Members are matched by their exact names and unknown members
// are ignored. On creation missing members take their defaults and "name" is required; on update
// missing members keep their values and null resets a member to its default. "key", "read_only",
// "system" and "system_key" belong to the server and are not taken from the body. Errors name the
// offending member.
platform::Result<Json> NormalizeAdmin(const Json& body, const Json* current,
                                      std::string_view version);

// The element as GET returns it, with "key" and its links, references made absolute.
Json RenderAdmin(const Element& element, const Urls& urls);

}  // namespace vorn_simulator
