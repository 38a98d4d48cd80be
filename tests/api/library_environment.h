// The library as a loading program gets it: started once for the whole test program, under an
// instance name of the program's own (not the user's, which a running desk may hold), whose lock
// files and shared data go again once the library has stopped.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "api/start.h"
#include "platform/instance.h"

namespace tarvix::testenv {

class LibraryEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("TARVIX_SHM_NAME", name_.c_str(), 1);
        LibraryAttach();
    }
    void TearDown() override {
        LibraryDetach();
        platform::RemoveInstanceTraces(name_);
    }

  private:
    const std::string name_ = "tarvix-test-" + std::to_string(::getpid());
};

}  // namespace tarvix::testenv
