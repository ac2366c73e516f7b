// NoCallStsHelper: an STS helper for the Linux handle's presence check in unit tests; a test
// fails when the handle asks it for credentials.
//
//   dut::cliOperations::handle::linux::LinuxHandle handle(client,
//                                                        std::make_shared<testing_fakes::NoCallStsHelper>());
#pragma once

#include <gtest/gtest.h>

#include "e2eUtils/qevUtils/sts/sts.h"

namespace testing_fakes {

class NoCallStsHelper : public e2eUtils::qevUtils::sts::StsUtilsI {
 public:
  errors::Result<::sts::GetSessionTokenOutput> GetCredentials() override {
    ADD_FAILURE() << "the handle asked the token service";
    return errors::Unexpected(errors::New("not used"));
  }
};

}  // namespace testing_fakes
