#pragma once
// The names nearly every gateway test uses, declared once in namespace gateway, which holds every
// test, instead of again at the top of each test file.
#include <gmock/gmock.h>

#include "platform/error.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform_names.hpp"
#include "support/fake_client.hpp"
#include "support/gateway_harness.hpp"
#include "testsupport/matchers.hpp"

namespace gateway {

using connector_client::TokenDecision;
using gateway_test::Answer;
using gateway_test::ExpectScimError;
using gateway_test::FakeClient;
using gateway_test::Harness;
using gateway_test::MakeRequest;
using gateway_test::TestKey;
using handlers::Services;
using platform::http::ClientResult;
using platform::json::Any;
using platform::json::Encode;
using scim::Group;
using scim::UpdateOperation;
using scim::UserObj;
using namespace testsupport::matchers;

}  // namespace gateway
