// The form decoder's limits: boundary length, field count, and the memory decoding takes, counted
// by this test binary's own allocation functions (not by time).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/form.hpp"

namespace {

// Live and peak bytes allocated by the current thread while counting is on.
struct AllocationCount {
  bool on = false;
  // Counts from zero at the moment counting starts. Releasing a block that was allocated earlier
  // still subtracts its size, so the value can go below zero.
  long long live = 0;
  long long peak = 0;
};
// One counter per thread, so allocations made on other threads do not disturb a measurement.
thread_local AllocationCount counted;

void* Allocate(std::size_t size) {
  // malloc(0) may return null, but operator new must give a non-null pointer even for size 0,
  // hence the one byte.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  if (counted.on) {
    // Counts what the allocator really handed out, which can be more than `size`. Release asks the
    // same function, so a block adds and subtracts the same amount.
    counted.live += static_cast<long long>(malloc_usable_size(memory));
    counted.peak = std::max(counted.peak, counted.live);
  }
  return memory;
}

void Release(void* memory) noexcept {
  if (memory == nullptr) return;
  // The size has to be asked for before the block is freed; afterwards the pointer may no longer
  // be used.
  if (counted.on) counted.live -= static_cast<long long>(malloc_usable_size(memory));
  std::free(memory);
}

}  // namespace

// Every form of the plain allocation functions, so that each allocation and its release meet in
// malloc and free.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms report failure as null. Letting std::bad_alloc leave a noexcept function would
// end the process.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
// The sized forms ignore the size they are given, because Release asks the allocator for it.
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { Release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { Release(memory); }

namespace platform::http {
namespace {

Request FormRequest(std::string content_type, std::string body) {
  Request request;
  request.method = "POST";
  request.path = "/scim/v2/token";
  request.headers.emplace("Content-Type", std::move(content_type));
  request.body = std::move(body);
  return request;
}

// The peak of bytes held at once while parsing, and the result.
struct Measured {
  Result<Form> form;
  long long peak;
};

Measured ParseCounted(const Request& request) {
  // Resets live and peak along with switching counting on, so each measurement stands alone. The
  // caller has already built the request, so its body is not part of the count; the fields of the
  // resulting form are.
  counted = AllocationCount{.on = true};
  Result<Form> form = ParseForm(request);
  // Counting stops before the result is moved into Measured, so the peak covers ParseForm alone.
  counted.on = false;
  return Measured{std::move(form), counted.peak};
}

TEST(FormLimitsTest, ABoundaryOfMoreThan70CharactersIsRefused) {
  // 70 is the longest boundary accepted and 71 the first refused; 64,000 shows that a far longer
  // one gets the same error.
  for (const std::size_t length : {std::size_t{70}, std::size_t{71}, std::size_t{64'000}}) {
    SCOPED_TRACE(length);
    const std::string boundary(length, 'b');
    const auto form = ParseForm(FormRequest(
        "multipart/form-data; boundary=" + boundary,
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" +
            boundary + "--\r\n"));
    if (length <= 70) {
      ASSERT_TRUE(form.has_value()) << form.error().message;
      EXPECT_EQ(form->Value("a"), "1");
    } else {
      ASSERT_FALSE(form.has_value());
      EXPECT_EQ(form.error().message, "multipart: boundary longer than 70 characters");
    }
  }
}

TEST(FormLimitsTest, ManyEmptyFieldsAreRefusedWithoutBeingDecoded) {
  std::string body;
  // 4,194,304 pairs of two bytes each make the 8 MiB.
  for (int i = 0; i < (8 << 20) / 2; ++i) body += "a&";  // 8 MiB of empty fields
  const Measured measured = ParseCounted(FormRequest("application/x-www-form-urlencoded", body));
  ASSERT_FALSE(measured.form.has_value());
  EXPECT_EQ(measured.form.error().message, "form: more than 1000 fields");
  // The bound is 1/128 of the body, so a parser that copied the body or collected its fields
  // before counting them would exceed it.
  EXPECT_LT(measured.peak, 64 * 1024) << "bytes held while refusing";

  std::string parts;
  // 1,001 parts is one more than the limit. Each has a name and an empty value, so the form is
  // well formed apart from their number.
  for (int i = 0; i < 1001; ++i) parts += "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n";
  parts += "--b--\r\n";
  const auto multipart = ParseForm(FormRequest("multipart/form-data; boundary=b", parts));
  ASSERT_FALSE(multipart.has_value());
  EXPECT_EQ(multipart.error().message, "multipart: more than 1000 parts");
}

TEST(FormLimitsTest, DecodingHoldsAtMostASmallMultipleOfTheBody) {
  // Per field, a few dozen bytes of bookkeeping beyond its text; 1,000 fields at most.
  constexpr long long kPerFieldAllowance = 1000LL * 256;
  struct Case {
    std::string name;
    std::string content_type;
    std::string body;
    std::size_t values;  // values of field "a"
  };
  std::string many_small;
  // The last "&" leaves an empty pair behind it. That pair must not count as field 1,001, or this
  // body would be refused.
  for (int i = 0; i < 1000; ++i) many_small += "a=" + std::to_string(i) + "&";
  const std::string big(4 << 20, 'x');
  const std::string multipart =
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + big +
      "\r\n--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + big + "\r\n--b--\r\n";
  const Case cases[] = {
      {"1,000 small fields", "application/x-www-form-urlencoded", many_small, 1000},
      {"one 4 MiB field", "application/x-www-form-urlencoded", "a=" + big, 1},
      {"two 4 MiB parts", "multipart/form-data; boundary=b", multipart, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Measured measured = ParseCounted(FormRequest(c.content_type, c.body));
    ASSERT_TRUE(measured.form.has_value()) << measured.form.error().message;
    EXPECT_EQ(measured.form->fields.at("a").size(), c.values);
    // The 4 MiB field has a body of 4,194,306 bytes, so up to 8,388,612 + 256,000 = 8,644,612
    // bytes may be held. The thousand small fields come to only 5,890 bytes, so there the
    // allowance makes up nearly all of the bound of 267,780.
    EXPECT_LE(measured.peak, 2 * static_cast<long long>(c.body.size()) + kPerFieldAllowance)
        << "bytes held at once for a body of " << c.body.size();
  }
}

}  // namespace
}  // namespace platform::http
