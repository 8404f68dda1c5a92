/*
 * Checks that the failure builders keep their own copy of the texts and wrap them in the right
 * outcome alternative, by overwriting the caller's strings before looking at the results.
 */
#include "src/engine/failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvarin {
namespace {

TEST(Failures, CarryOwnedTextsAndTheirTag) {
  std::string code = "InvalidRequest", message = "sign in before writing";
  Outcome req = reqFail(400, code, message);
  Outcome auth = authFail(0, code, message);
  code.assign(code.size(), 'x');  // the failures must not borrow the caller's texts
  message.assign(message.size(), 'x');

  const Failure expected400{"InvalidRequest", "sign in before writing", 400};
  ASSERT_TRUE(std::holds_alternative<outcome::RequestFailed>(req));
  EXPECT_EQ(std::get<outcome::RequestFailed>(req).failure, expected400);
  ASSERT_TRUE(std::holds_alternative<outcome::AuthFailed>(auth));
  EXPECT_EQ(std::get<outcome::AuthFailed>(auth).failure,
            (Failure{"InvalidRequest", "sign in before writing", 0}));
  // The positions are pinned as well as the types, so reordering the variant's alternatives fails
  // here.
  EXPECT_EQ(req.index(), 6u);
  EXPECT_EQ(auth.index(), 1u);
}

}  // namespace
}  // namespace kelvarin
