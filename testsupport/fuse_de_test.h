// SystemeFuseDeTest: runs the test FUSE file system (testsupport/fuse_de_test_main.cc) as
// a child process, mounted on a folder of the test, and unmounts it when the object goes.
// Mounted as the test's user: through fusermount3 for a normal user, directly for root.
//
// Owned by one test thread.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/base/processus.h"

namespace mirune::test {

class SystemeFuseDeTest {
 public:
  // Shows `source` at `point` (an empty folder); bytes come from `autre` after
  // basculer() when it is not "". Gives the file system, or one line saying what is
  // missing for a FUSE mount on this machine.
  static std::variant<std::unique_ptr<SystemeFuseDeTest>, std::string> monter(
      const std::string& source, const std::string& point, const std::string& autre = "");
  ~SystemeFuseDeTest();
  SystemeFuseDeTest(const SystemeFuseDeTest&) = delete;
  SystemeFuseDeTest& operator=(const SystemeFuseDeTest&) = delete;

  // From now on the bytes of every file come from the other folder; stat() says the same.
  bool basculer();

 private:
  SystemeFuseDeTest() = default;
  std::unique_ptr<Processus> processus_;
  std::string point_;
};

}  // namespace mirune::test
