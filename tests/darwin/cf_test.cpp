/*
 * Builds Core Foundation objects through the counting fake, hands them to the backend's converters
 * and checks the plain values that come out. Each test holds what it creates in Owned, which
 * releases it when the scope ends, and the fixture then compares the number of live objects with
 * zero. A test can therefore fail on a wrong value or on a leaked reference.
 */
#include <gtest/gtest.h>

#include "platform/darwin/cf.h"
#include "tests/darwin/fakecf.h"

namespace pendra::platform::darwin {
namespace {

namespace cf = fakecf;

class CFValues : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so the Owned holders have released by then. The
  // count is global: a leak in one test also fails the ones that run after it in the same process.
  void TearDown() override { EXPECT_EQ(cf::live(), 0) << "objects left unreleased"; }
};

TEST_F(CFValues, ScalarsKeepTheirKind) {
  Owned<CFTypeRef> text(cf::string("Bytes (Read)")), whole(cf::integer(-1000, kCFNumberSInt32Type)),
      fraction(cf::real(12.5)), yes(cf::boolean(true)), raw(cf::data({1, 2, 3}));
  EXPECT_EQ(*toValue(text.get())->asText(), "Bytes (Read)");
  EXPECT_EQ(*toValue(whole.get())->asSigned(), -1000);
  EXPECT_EQ(*toValue(fraction.get())->asDouble(), 12.5);
  EXPECT_EQ(*toValue(yes.get())->asBool(), true);
  EXPECT_EQ(*toValue(raw.get())->asBytes(), (Bytes{1, 2, 3}));
  EXPECT_FALSE(toValue(nullptr));
}

TEST_F(CFValues, ContainersDropWhatTheSeamCannotHold) {
  // Two of the four entries survive: the integer key and the unsupported value each cost their
  // pair. The array loses only its middle element, so the last address moves to index 1.
  Owned<CFTypeRef> d(cf::dictionary({
      {cf::string("Statistics"), cf::dictionary({{cf::string("Bytes (Write)"), cf::integer(500)}})},
      {cf::integer(7), cf::string("a key that is no text")},
      {cf::string("When"), cf::other()},
      {cf::string("Addresses"), cf::array({cf::string("192.0.2.7"), cf::other(), cf::string("192.0.2.8")})},
  }));
  const auto v = toDict(d.get());
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ(*v->find("Statistics")->asDict()->find("Bytes (Write)")->asSigned(), 500);
  const List& addresses = *v->find("Addresses")->asList();
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(*addresses[1].asText(), "192.0.2.8");
}

TEST_F(CFValues, TypeChecksRefuseOtherKinds) {
  Owned<CFTypeRef> n(cf::integer(3)), s(cf::string("x"));
  EXPECT_EQ(asDictionary(n.get()), nullptr);
  EXPECT_EQ(asArray(s.get()), nullptr);
  EXPECT_EQ(asString(n.get()), nullptr);
  EXPECT_NE(asNumber(n.get()), nullptr);
  EXPECT_FALSE(toText(n.get()));
  EXPECT_FALSE(toDict(s.get()));
  EXPECT_FALSE(toDict(nullptr));
}

TEST_F(CFValues, TextThatCannotBeConvertedIsEmpty) {
  Owned<CFTypeRef> s(cf::unconvertibleString()), bad(cf::string("caf\xC3"));
  EXPECT_EQ(*toText(s.get()), "");
  EXPECT_EQ(*toText(bad.get()), "caf\xEF\xBF\xBD");
}

TEST_F(CFValues, DeepNestingIsCutOff) {
  CFTypeRef inner = cf::integer(1);
  for (int i = 0; i < 40; ++i) inner = cf::array({inner});
  Owned<CFTypeRef> deep(inner);
  const auto v = toValue(deep.get());
  ASSERT_TRUE(v);
  int depth = 0;
  // Counts one per non-empty list. Uncut nesting would give 40, so anything lower shows the
  // conversion stopped early.
  for (const Value* at = &*v; at->isList() && !at->asList()->empty(); at = &at->asList()->front()) ++depth;
  EXPECT_LT(depth, 40);
}

TEST_F(CFValues, OwnedReleasesOnEveryPath) {
  {
    Owned<CFTypeRef> a(cf::string("one"));
    Owned<CFTypeRef> b(std::move(a));
    Owned<CFTypeRef> c(cf::string("two"));
    // Releases "two" and leaves b empty; c now holds "one".
    c = std::move(b);
    *c.out() = cf::string("three");  // the previous one is released first
    EXPECT_EQ(cf::live(), 1);
  }
  const auto s = cfString("PrimaryInterface");
  ASSERT_TRUE(s);
  // A C string would end at the embedded NUL and come out as "a", so the text is refused.
  EXPECT_FALSE(cfString(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace pendra::platform::darwin
