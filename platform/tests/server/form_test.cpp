/*
 * Checks how ParseForm gathers fields from a url-encoded body, a multipart body and the query
 * string into one map from name to list of values. FormRequest builds the request, and the tests
 * read the outcome through `fields` or through Value, which gives the first value of a name. Body
 * values are listed ahead of query values, so Value prefers the body. A body of another type is
 * passed over and leaves the query alone to count, while a malformed multipart body makes the
 * whole parse fail.
 */
#include "platform/form.hpp"

#include <gtest/gtest.h>

namespace platform::http {
namespace {

Request FormRequest(std::string content_type, std::string body, std::string raw_query = "") {
  Request request;
  request.method = "POST";
  request.path = "/scim/v2/token";
  // An empty type leaves the header out altogether, which is how the tests get a request without a
  // Content-Type.
  if (!content_type.empty()) request.headers.emplace("Content-Type", std::move(content_type));
  request.body = std::move(body);
  request.raw_query = std::move(raw_query);
  // Parses the member and not the parameter, which has just been moved from.
  request.query = ParseQuery(request.raw_query);
  return request;
}

using Values = std::vector<std::string>;

// Pairs are split before they are decoded: "p%26w%3D" becomes "p&w=" without its "&" or "="
// cutting the pair. "al+ice" shows a plus read as a space.
TEST(FormTest, UrlEncodedBodyComesBeforeTheQuery) {
  const auto form = ParseForm(FormRequest("application/x-www-form-urlencoded; charset=UTF-8",
                                          "userName=al+ice&password=p%26w%3D&userName=second",
                                          "userName=query&productName=vorn"));
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->Value("userName"), "al ice");
  EXPECT_EQ(form->Value("password"), "p&w=");
  EXPECT_EQ(form->Value("productName"), "vorn");
  EXPECT_EQ(form->fields.at("userName"), (Values{"al ice", "second", "query"}));
  EXPECT_EQ(form->Value("username"), std::nullopt);  // names are case-sensitive
}

TEST(FormTest, QueryOnlyWhenTheBodyIsNotAForm) {
  const std::pair<std::string, std::string> bodies[] = {
      {"", ""},
      {"", "userName=ignored"},
      {"application/json", R"({"userName":"ignored"})"},
      {"text/plain", "userName=ignored"},
  };
  for (const auto& [content_type, body] : bodies) {
    // The query also gives userName, and body values would come first, so reading "bob" shows that
    // the body was not used. The decoded spaces around "s" must be kept.
    const auto form = ParseForm(FormRequest(content_type, body, "userName=bob&password=%20s%20"));
    ASSERT_TRUE(form.has_value()) << content_type;
    EXPECT_EQ(form->Value("userName"), "bob") << content_type;
    EXPECT_EQ(form->Value("password"), " s ") << content_type;
    EXPECT_EQ(form->fields.size(), 2u) << content_type;
  }
}

TEST(FormTest, QueryIsReadFromTheRawQueryOfAHandBuiltRequest) {
  Request request;
  // Only raw_query is set and the parsed `query` map stays empty, so the field can come only from
  // the raw text.
  request.raw_query = "productName=vorn";
  const auto form = ParseForm(request);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->Value("productName"), "vorn");
}

// A delimiter counts only at the start of a line, so "--XyZ" inside the password is content, while
// spaces after a delimiter are allowed. The line break just before a delimiter belongs to the
// delimiter and not to the value. A part with a filename, or with a disposition other than
// form-data, gives no field.
TEST(FormTest, MultipartFieldsComeBeforeTheQuery) {
  const std::string body =
      "preamble to ignore\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"userName\"\r\n"
      "\r\n"
      "alice\r\n"
      "--XyZ  \r\n"
      "content-disposition: form-data; name=\"password\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "line one\r\nline two --XyZ inside\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"key.pem\"\r\n"
      "\r\n"
      "file content\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: attachment; name=\"notafield\"\r\n"
      "\r\n"
      "x\r\n"
      "--XyZ--\r\n"
      "epilogue\r\n";
  const auto form = ParseForm(
      FormRequest("multipart/form-data; boundary=\"XyZ\"", body, "userName=query&productName=p"));
  ASSERT_TRUE(form.has_value()) << form.error().message;
  EXPECT_EQ(form->fields.at("userName"), (Values{"alice", "query"}));
  EXPECT_EQ(form->Value("password"), "line one\r\nline two --XyZ inside");
  // An empty part is a field that is present with an empty value, not an absent one.
  EXPECT_EQ(form->Value("empty"), "");
  EXPECT_EQ(form->Value("productName"), "p");
  EXPECT_FALSE(form->fields.contains("upload"));
  EXPECT_FALSE(form->fields.contains("notafield"));
}

// The first part's name stands on a folded line: one that begins with a space continues the header
// above it. The closing delimiter needs no line ending after it.
TEST(FormTest, MultipartWithBareLineFeedsAndUnquotedBoundary) {
  const std::string body =
      "--b1\n"
      "Content-Disposition: form-data;\n"
      " name=\"productName\"\n"
      "\n"
      "vorn\n"
      "--b1\n"
      "Content-Disposition: form-data; name=userName\n"
      "\n"
      "\n"
      "--b1--";
  const auto form = ParseForm(FormRequest("Multipart/Form-Data; charset=utf-8; boundary=b1", body));
  ASSERT_TRUE(form.has_value()) << form.error().message;
  EXPECT_EQ(form->Value("productName"), "vorn");
  EXPECT_EQ(form->Value("userName"), "");
}

// A closing delimiter alone is a valid form with no fields, whereas an empty body is an error in
// the test below.
TEST(FormTest, MultipartWithOnlyTheClosingBoundaryHasNoFields) {
  const auto form = ParseForm(FormRequest("multipart/form-data; boundary=b", "--b--\r\n"));
  ASSERT_TRUE(form.has_value());
  EXPECT_TRUE(form->fields.empty());
}

TEST(FormTest, MalformedMultipartIsAnError) {
  // Holds one good part but no closing line, so a row adds "--b--" when something else is to be
  // the fault. In the last row the lines begin with "--b" but go on, so they must not pass for the
  // boundary "b".
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"multipart/form-data", part + "--b--"},             // no boundary parameter
      {"multipart/form-data; boundary=", part + "--b--"},  // empty boundary
      {"multipart/form-data; boundary=b", ""},             // empty body
      {"multipart/form-data; boundary=b", "no boundary at all"},
      {"multipart/form-data; boundary=other", part + "--b--"},  // boundary never appears
      {"multipart/form-data; boundary=b", part},                // truncated: no closing line
      {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"a\""},
      {"multipart/form-data; boundary=b", "--b\r\nno colon here\r\n\r\nv\r\n--b--"},
      {"multipart/form-data; boundary=b", "--b\r\n folded first\r\n\r\nv\r\n--b--"},
      {"multipart/form-data; boundary=b", "--bb\r\n\r\nv\r\n--bb--"},  // a longer boundary
  };
  for (const auto& [content_type, body] : cases) {
    const auto form = ParseForm(FormRequest(content_type, body));
    EXPECT_FALSE(form.has_value()) << content_type << " | " << body;
  }
}

}  // namespace
}  // namespace platform::http
