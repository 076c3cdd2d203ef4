// A test suite that shares one kamailio among its tests, started with the suite's users.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/kamailio.hpp"

namespace test_support {

class KamailioSuite : public ::testing::Test {
 protected:
  // For the suite's SetUpTestSuite; a kamailio that does not start fails every test.
  static void start_kamailio(const std::vector<SipUser>& users) {
    auto k = Kamailio::start(users);
    if (k) kam_ = std::move(*k);
    else kam_error_ = k.error();
  }
  static void TearDownTestSuite() { kam_.reset(); }
  void SetUp() override { ASSERT_TRUE(kam_) << kam_error_; }

  static inline std::unique_ptr<Kamailio> kam_;
  static inline std::string kam_error_;
};

}  // namespace test_support
