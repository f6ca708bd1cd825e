// A file manager calls a module through C or Qt callbacks: an exception that crossed one
// would end the file manager. sansException runs a callback's body, says through `dire`
// what escaped it, and gives `parDefaut` instead. Any thread.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace mirune::hote {

template <typename F, typename R, typename Dire>
R sansException(F&& corps, R parDefaut, Dire&& dire) {
  try {
    return std::forward<F>(corps)();
  } catch (const std::exception& e) {
    dire(std::string("exception : ") + e.what());
  } catch (...) {
    dire("exception inconnue");
  }
  return parDefaut;
}

}  // namespace mirune::hote
