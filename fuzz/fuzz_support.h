// Shared pieces of the fuzz targets: reading values from the fuzzer's bytes
// and a stand-in host that stays initialised for the whole run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "host.h"
#include "text_codec.h"

namespace fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T Take() {
    T v{};
    std::size_t n = size_ < sizeof v ? size_ : sizeof v;
    std::memcpy(&v, data_, n);
    data_ += n;
    size_ -= n;
    return v;
  }
  // What is left, as the bytes the plug-in should see in character set 0.
  std::string RestAsText() {
    std::string bytes(reinterpret_cast<const char*>(data_), size_);
    size_ = 0;
    return standin::Utf16ToUtf8(standin::Cp1252ToUtf16(bytes));
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

inline standin::Host& SharedHost() {
  static standin::Host* host = [] {
    auto* h = new standin::Host(&FourDPack);
    h->Initialise();
    return h;
  }();
  return *host;
}

}  // namespace fuzz
