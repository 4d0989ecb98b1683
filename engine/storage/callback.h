#pragma once

#include <utility>

namespace norvex {

// A callback that the component layer installs, with the client data it gets back as its first argument. F is
// a plain function pointer whose first parameter is that client data. A null function switches the callback
// off.
template <typename F>
struct TNORVEXCallback {
  void* Data = nullptr;
  F Func = nullptr;

  // Stores the client data and the function, and nothing else.
  void Set(void* clientData, F callback) {
    Data = clientData;
    Func = callback;
  }

  bool Assigned() const { return Func != nullptr; }

  // Calls the function with the client data first. Only while Assigned; its exceptions pass on.
  template <typename... Args>
  decltype(auto) Call(Args&&... args) const {
    return Func(Data, std::forward<Args>(args)...);
  }
};

}  // namespace norvex
