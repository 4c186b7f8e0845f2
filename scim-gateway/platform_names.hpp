#pragma once
// The platform names that the gateway's request handling uses throughout, declared once in
// namespace gateway, which holds every part of the gateway, instead of again at the top of each
// file.
#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"

namespace gateway {

using platform::ErrorKind;
using platform::http::Request;
using platform::http::Response;
using platform::json::Json;

}  // namespace gateway
